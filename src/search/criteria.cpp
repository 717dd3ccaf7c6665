// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/search/criteria.h"

#include <algorithm>

#include <QChar>

namespace tarnwick {

// ASCII is folded directly; a surrogate pair is lowered as one code point and written back as a
// pair, so the output always has the input's length. Any other unit, a lone surrogate included, is
// lowered on its own and narrowed back to char16_t.
void lowerCaseInto(std::u16string_view text, std::u16string& out) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            out[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1])) {
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, text[i + 1]));
            // Simple lower-case mappings stay outside the BMP.
            out[i] = QChar::highSurrogate(lower);
            out[i + 1] = QChar::lowSurrogate(lower);
            ++i;
        } else {
            out[i] = static_cast<char16_t>(QChar::toLower(char32_t(c)));
        }
    }
}

std::u16string lowerCase(std::u16string_view text) {
    std::u16string out;
    lowerCaseInto(text, out);
    return out;
}

namespace {

// Strips space and every control unit (values up to 32) from both ends.
std::u16string_view trimControls(std::u16string_view s) {
    while (!s.empty() && s.front() <= 32) {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() <= 32) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

// Empty text means every name. Commas and semicolons both separate masks, each trimmed and
// lowercased; a mask with neither star nor dot becomes a substring match and a starred mask
// without dot gets a final star: "Doc, re*port" gives "*doc*" and "re*port*". Masks come back
// sorted.
std::vector<std::u16string> ParseFileMask(std::u16string_view text) {
    if (text.empty()) {
        return {u"*"};
    }
    std::u16string rest(text);
    std::replace(rest.begin(), rest.end(), u',', u';');
    // The closing separator is added only when missing, so "a;" yields one mask, while an empty
    // piece as in "a;;b" becomes "**".
    if (rest.back() != u';') {
        rest += u';';
    }
    std::vector<std::u16string> masks;
    std::u16string_view remaining = rest;
    for (std::size_t semi; (semi = remaining.find(u';')) != std::u16string_view::npos;
         remaining.remove_prefix(semi + 1)) {
        std::u16string mask = lowerCase(trimControls(remaining.substr(0, semi)));
        const bool star = mask.find(u'*') != std::u16string::npos;
        const bool dot = mask.find(u'.') != std::u16string::npos;
        if (!star && !dot) {
            mask = u"*" + mask + u"*";
        } else if (star && !dot && mask.back() != u'*') {
            mask += u'*';
        }
        masks.push_back(std::move(mask));
    }
    std::sort(masks.begin(), masks.end());
    return masks;
}

// i and j count mask and name characters consumed. A star skips the name to the next character
// equal to the mask character after it; a later mismatch goes back to reread the star, and '?'
// takes any one character and ends star mode. Characters are compared exactly, with no case
// folding here.
bool MatchMask(std::u16string_view name, std::u16string_view mask) {
    // 1-based, as the matcher's rules are stated.
    const auto M = [&](std::size_t i) { return mask[i - 1]; };
    const auto N = [&](std::size_t j) { return name[j - 1]; };
    const std::size_t m = mask.size();
    const std::size_t n = name.size();
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t starAt = 0;
    bool failed = false;
    bool inStar = false;
    while (i < m && j < n && !failed) {
        ++i;
        ++j;
        const char16_t c = M(i);
        if (c == u'*') {
            starAt = i;
            inStar = true;
            ++i;
            if (i > m) {
                // Setting j to n ends the loop with i past the mask, which the final check
                // accepts.
                j = n; // a final star takes the rest of the name
                continue;
            }
            while (j <= n) {
                if (N(j) == M(i)) {
                    break;
                }
                ++j;
                if (j > n) {
                    failed = true;
                }
            }
        } else if (c == u'?') {
            inStar = false;
        } else if (c != N(j)) {
            if (inStar) {
                i = starAt - 1; // read the star again, past this name character
            } else {
                failed = true;
            }
        }
    }
    if (!failed) {
        // The name ran out just before a final star: "ab" against "ab*" stops at i=2 and matches.
        if (m > 0 && i == m - 1 && M(m) == u'*') {
            return true;
        }
        // Unread mask or name characters mean no match: "*.txt" against "report.txt" ends with i=5
        // and j=10 and matches.
        failed = m > i || j != n;
    }
    return !failed;
}

} // namespace tarnwick
