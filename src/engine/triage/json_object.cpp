// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/json_object.h"

#include "tarnwick/engine/text_forms.h"

namespace tarnwick {

namespace {

// Reads one line left to right with a single cursor. Each method skips leading blanks where it
// needs to and advances past what it accepts. On failure it records a reason through fail, so
// callers only pass false upward.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Only the first reason is kept, with a one-based column. The more general messages that
    // callers add on the way out, such as "a member was expected", never hide the precise one. It
    // always returns false so that it can end a return statement.
    bool fail(const std::string& why) {
        if (why_.empty()) {
            why_ = why + " at column " + std::to_string(at_ + 1);
        }
        return false;
    }
    const std::string& why() const { return why_; }

    // These are JSON's four whitespace characters; anything else, including other Unicode spaces,
    // stops the skip.
    void blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    bool done() {
        blanks();
        return at_ == text_.size();
    }
    // Consumes c only when it is the next non-blank character. On a mismatch the cursor stays
    // after the skipped blanks and nothing is recorded.
    bool take(char c) {
        blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool string(std::u16string& out) {
        if (!take('"')) {
            return fail("a string was expected");
        }
        out.clear();
        std::string raw; // unescaped UTF-8 runs, decoded when a run ends
        // Decodes the pending run through fromWtf8. Raw three-byte surrogate forms in the line are
        // accepted as single units, while stray or overlong bytes fail the string.
        const auto flush = [&] {
            if (raw.empty()) {
                return true;
            }
            const auto units = fromWtf8(raw);
            raw.clear();
            if (!units) {
                return fail("a string is not UTF-8");
            }
            out += *units;
            return true;
        };
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return flush();
            }
            // Raw bytes below 0x20 must be escaped in JSON; bytes of 0x80 and above pass here and
            // are checked by flush.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("a control character inside a string");
            }
            if (c != '\\') {
                raw += c;
                continue;
            }
            // The run before the backslash is decoded first so that units keep their order. A
            // decoding failure keeps its own reason, since fail records only the first.
            if (!flush() || at_ >= text_.size()) {
                return fail("an escape is cut short");
            }
            const char e = text_[at_++];
            switch (e) {
            case '"':
                out += u'"';
                break;
            case '\\':
                out += u'\\';
                break;
            case '/':
                out += u'/';
                break;
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'u': {
                if (at_ + 4 > text_.size()) {
                    return fail("an escape is cut short");
                }
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[at_++];
                    unit = char16_t(unit << 4);
                    if (h >= '0' && h <= '9') {
                        unit = char16_t(unit | (h - '0'));
                    } else if (h >= 'a' && h <= 'f') {
                        unit = char16_t(unit | (h - 'a' + 10));
                    } else if (h >= 'A' && h <= 'F') {
                        unit = char16_t(unit | (h - 'A' + 10));
                    } else {
                        return fail("a bad \\u escape");
                    }
                }
                // Units as written: a name may hold an unpaired surrogate.
                out += unit;
                break;
            }
            default:
                return fail("an unknown escape");
            }
        }
        // Reached when the line ends before a closing quote.
        return fail("a string is not closed");
    }

    // Takes the run up to a delimiter or blank and classifies it. Numbers are checked only by a
    // leading minus or digit and a set of allowed characters, and the literal text is kept as
    // written. Example: "12.5e3" is a Number and "nul" fails.
    bool scalar(JsonMember& member) {
        blanks();
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' &&
               text_[at_] != ' ' && text_[at_] != '\t' && text_[at_] != '\r' &&
               text_[at_] != '\n') {
            ++at_;
        }
        const std::string_view word = text_.substr(start, at_ - start);
        if (word == "null") {
            member.kind = JsonMember::Kind::Null;
        } else if (word == "true" || word == "false") {
            member.kind = JsonMember::Kind::Bool;
        } else if (!word.empty() && (word[0] == '-' || (word[0] >= '0' && word[0] <= '9')) &&
                   word.find_first_not_of("0123456789+-.eE") == std::string_view::npos) {
            member.kind = JsonMember::Kind::Number;
        } else {
            return fail("a value was expected");
        }
        member.text.assign(word.begin(), word.end());
        return true;
    }

    // depth counts enclosing containers, starting at 1 for a top-level member's value. Objects and
    // arrays are walked only to find their end, and their contents are discarded. More than 64
    // levels fail, so the recursion stays bounded.
    bool value(JsonMember& member, int depth) {
        blanks();
        if (at_ >= text_.size()) {
            return fail("a value was expected");
        }
        const char c = text_[at_];
        if (c == '"') {
            member.kind = JsonMember::Kind::String;
            return string(member.text);
        }
        if (c != '{' && c != '[') {
            return scalar(member);
        }
        if (depth > 64) {
            return fail("values are nested too deeply");
        }
        member.kind = JsonMember::Kind::Nested;
        const char close = c == '{' ? '}' : ']';
        ++at_;
        // An empty container, "{}" or "[]", is a Nested value with no members.
        if (take(close)) {
            return true;
        }
        do {
            JsonMember inner;
            // Inside an object each value must be preceded by a string name and a colon; array
            // elements have none.
            if (c == '{') {
                std::u16string name;
                if (!string(name) || !take(':')) {
                    return fail("a member was expected");
                }
            }
            if (!value(inner, depth + 1)) {
                return false;
            }
        } while (take(','));
        return take(close) || fail(std::string("'") + close + "' was expected");
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::string why_;
};

} // namespace

// The line must hold one object and nothing else but blanks. Member values are read with depth 1.
// Names are stored as WTF-8, so a name holding an unpaired surrogate still gets a distinct key. A
// name seen twice fails rather than one value replacing the other.
std::optional<JsonObject> parseJsonObject(std::string_view line, std::string& why) {
    Reader reader(line);
    JsonObject object;
    const auto failed = [&] {
        // The generic reason is used only when the reader recorded none.
        why = reader.why().empty() ? "not a JSON object" : reader.why();
        return std::nullopt;
    };
    if (!reader.take('{')) {
        reader.fail("'{' was expected");
        return failed();
    }
    if (!reader.take('}')) {
        do {
            std::u16string name;
            JsonMember member;
            if (!reader.string(name) || !reader.take(':') || !reader.value(member, 1)) {
                reader.fail("a member was expected");
                return failed();
            }
            const std::string key = wtf8(name);
            if (object.count(key)) {
                reader.fail("the member \"" + key + "\" appears twice");
                return failed();
            }
            object.emplace(key, std::move(member));
        } while (reader.take(','));
        if (!reader.take('}')) {
            reader.fail("'}' was expected");
            return failed();
        }
    }
    if (!reader.done()) {
        reader.fail("text after the object");
        return failed();
    }
    return object;
}

// A member that is present but null, a number, a bool or nested gives nullopt, just as a missing
// one does.
std::optional<std::u16string> jsonStringMember(const JsonObject& object, const std::string& name) {
    const auto it = object.find(name);
    if (it == object.end() || it->second.kind != JsonMember::Kind::String) {
        return std::nullopt;
    }
    return it->second.text;
}

} // namespace tarnwick
