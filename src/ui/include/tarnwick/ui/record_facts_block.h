// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The viewer's details block under its Item / ADS Name / ADS Size labels:
// the viewed stream's file record facts in two lines (reference, attribute
// id, residency and flags; the file's attributes, its creation time and
// whether that was set back), every fact in the tool tip. Empty where the
// source cannot tell.

#include <QLabel>
#include <string>

#include "tarnwick/platform/record_facts.h"

namespace tarnwick {

class TRecordFactsBlock : public QLabel {
public:
    explicit TRecordFactsBlock(QWidget* parent);
    // `owner`: the file's volume path ("C:\dir\a", "C:\" for the root).
    void showStream(const std::u16string& owner, const std::u16string& stream);
    const platform::FileRecordFacts& facts() const { return facts_; }

private:
    platform::FileRecordFacts facts_;
};

} // namespace tarnwick
