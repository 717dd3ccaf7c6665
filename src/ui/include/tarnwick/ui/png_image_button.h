// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A button drawn from pictures with transparency: one picture per visual state
// (normal, hot, down, selected), an optional glyph and two stacked captions.
// Each frame is composed off-screen over a captured copy of what lies beneath
// the button, so a state change repaints the button alone.
//
// Only the setters rebuild: a change made in place to Borders() takes effect
// at the next setter call, not at the next paint. The captured background is taken again only after
// such a change, a resize or a move.

#include <array>

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QWidget>

namespace tarnwick {

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// Slice widths of a nine-slice picture.
struct TBorders {
    int Left = 3;
    int Top = 3;
    int Right = 3;
    int Bottom = 3;
    friend bool operator==(const TBorders&, const TBorders&) = default;
};

class TPNGImageButton : public QWidget {
    Q_OBJECT
public:
    enum VisualState { StateNormal = 0, StateHot = 1, StateDown = 2, StateSelected = 3 };

    explicit TPNGImageButton(QWidget* parent = nullptr);
    ~TPNGImageButton() override;

    const QImage& PictureNormal() const { return Pictures[StateNormal]; }
    const QImage& PictureHot() const { return Pictures[StateHot]; }
    const QImage& PictureDown() const { return Pictures[StateDown]; }
    const QImage& PictureSelected() const { return Pictures[StateSelected]; }
    void setPictureNormal(const QImage& picture) { setPicture(StateNormal, picture); }
    void setPictureHot(const QImage& picture) { setPicture(StateHot, picture); }
    void setPictureDown(const QImage& picture) { setPicture(StateDown, picture); }
    void setPictureSelected(const QImage& picture) { setPicture(StateSelected, picture); }
    void setPicture(int state, const QImage& picture);

    // Left edge of the glyph; space kept free right of the captions; gap
    // between glyph and captions.
    int MarginLeft() const { return Margins[0]; }
    int MarginRight() const { return Margins[1]; }
    int MarginSpacing() const { return Margins[2]; }
    void setMarginLeft(int value) { setMargin(0, value); }
    void setMarginRight(int value) { setMargin(1, value); }
    void setMarginSpacing(int value) { setMargin(2, value); }

    // Sizes the button to its largest picture (at least 10 x 10) and fixes
    // that size; turning it off returns to the size the button had before.
    bool SizeFromImage() const { return SizeFromImage_; }
    void setSizeFromImage(bool value);

    const QImage& Glyph() const { return Glyph_; }
    void setGlyph(const QImage& glyph);

    // The header is drawn with HeaderFont in HeaderColor, the text with the
    // widget's font in its palette's WindowText colour. An ampersand marks
    // the next character as the access key.
    const QString& CaptionHeader() const { return CaptionHeader_; }
    const QString& CaptionText() const { return CaptionText_; }
    void setCaptionHeader(const QString& text);
    void setCaptionText(const QString& text);
    TAlignment CaptionHeaderAlign() const { return CaptionHeaderAlign_; }
    TAlignment CaptionTextAlign() const { return CaptionTextAlign_; }
    void setCaptionHeaderAlign(TAlignment alignment);
    void setCaptionTextAlign(TAlignment alignment);
    const QFont& HeaderFont() const { return HeaderFont_; }
    void setHeaderFont(const QFont& font);
    const QColor& HeaderColor() const { return HeaderColor_; }
    void setHeaderColor(const QColor& color);
    bool WordWrap() const { return WordWrap_; }
    void setWordWrap(bool value);

    // Forces the selected state whatever the pointer does.
    bool Selected() const { return Selected_; }
    void setSelected(bool value);

    // Hover test against the whole rectangle (edges included) instead of the
    // normal picture's visible pixels.
    bool FullHover() const { return FullHover_; }
    void setFullHover(bool value);

    // Stretches the state picture to the button as a nine-slice image cut by
    // Borders; the hit regions are then the whole rectangle.
    bool AutoSize() const { return AutoSize_; }
    void setAutoSize(bool value);
    const TBorders& Borders() const { return Borders_; }
    TBorders& Borders() { return Borders_; }
    void setBorders(const TBorders& borders);

    int State() const { return State_; }
    // Hit region of a state, as of the last paint.
    QRegion HitRegion(int state) const { return Regions[state]; }

    QSize sizeHint() const override { return size(); }

signals:
    // Left button pressed over the button and released inside its rectangle,
    // wherever its visible pixels are.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setMargin(int index, int value);
    void Changed();
    void ApplySize();
    void UpdateState();
    void LayoutCaptions();
    void RebuildStates();
    void CaptureBackground();
    void DrawStatePicture(QPainter& painter, const QImage& picture);
    int captionFlags(TAlignment alignment) const;

    std::array<QImage, 4> Pictures;
    QImage Glyph_;
    TBorders Borders_;
    TBorders SliceBorders; // Borders_ as of the last Changed, what painting uses
    QString CaptionHeader_;
    QString CaptionText_;
    TAlignment CaptionHeaderAlign_ = TAlignment::taLeftJustify;
    TAlignment CaptionTextAlign_ = TAlignment::taLeftJustify;
    QFont HeaderFont_;
    QColor HeaderColor_;
    bool WordWrap_ = false;
    bool Selected_ = false;
    bool FullHover_ = false;
    bool SizeFromImage_ = false;
    std::array<int, 3> Margins{0, 0, 0};
    bool Pressed = false;
    bool Hot = false;
    bool ClickArmed = false; // a left press arrived; the click needs only the rectangle
    bool NeedsRebuild = true;
    bool NeedsBackground = true;
    bool SizeRuleApplied = false; // the last ApplySize fixed the size to the pictures
    int SavedWidth = 0;
    int SavedHeight = 0;
    int State_ = StateNormal;
    QImage ComposeBitmap;
    QImage BackgroundBitmap;
    std::array<QRegion, 4> Regions;
    QRect TextRect;
    QRect HeaderRect;
    bool AutoSize_ = false;
};

} // namespace tarnwick
