// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/png_image_button.h"

#include <algorithm>
#include <climits>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include "tarnwick/ui/graphics_util.h"

namespace tarnwick {

namespace {

// Every working bitmap uses this one format, so backgrounds, pieces and the frame blend alike.
constexpr QImage::Format BitmapFormat = QImage::Format_ARGB32_Premultiplied;

// Copies a piece of the picture and stretches it into the target rectangle.
// A piece with no area (or a negative one, when the button or the picture is
// smaller than two opposite borders) is left out.
void StretchPiece(const QImage& source, QPainter& target, int sourceX, int sourceY, int targetX,
                  int targetY, int sourceWidth, int sourceHeight, int targetWidth,
                  int targetHeight) {
    // With a 20-wide button and left and right borders of 12, the middle width is 20 - 12 - 12 =
    // -4, so the middle pieces are skipped.
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return;
    const QImage piece = source.copy(sourceX, sourceY, sourceWidth, sourceHeight);
    // Blended, not copied: a transparent corner must show the background, not black.
    target.drawImage(
        QPoint(targetX, targetY),
        piece.scaled(targetWidth, targetHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

} // namespace

// The header defaults to the application's window text colour until setHeaderColor changes it.
TPNGImageButton::TPNGImageButton(QWidget* parent)
    : QWidget(parent), HeaderColor_(QGuiApplication::palette().color(QPalette::WindowText)) {
    // Every pixel comes from the composed frame, so the parent need not paint beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking delivers moves without a pressed button, which the hover state needs.
    setMouseTracking(true);
}

TPNGImageButton::~TPNGImageButton() = default;

void TPNGImageButton::setPicture(int state, const QImage& picture) {
    // at() throws for a state outside the picture array rather than writing past it.
    Pictures.at(std::size_t(state)) = picture;
    Changed();
}

void TPNGImageButton::setMargin(int index, int value) {
    // As with pictures, an index outside the margins throws.
    Margins.at(std::size_t(index)) = value;
    Changed();
}

void TPNGImageButton::setSizeFromImage(bool value) {
    SizeFromImage_ = value;
    Changed();
}

void TPNGImageButton::setGlyph(const QImage& glyph) {
    Glyph_ = glyph;
    Changed();
}

void TPNGImageButton::setCaptionHeader(const QString& text) {
    CaptionHeader_ = text;
    Changed();
}

void TPNGImageButton::setCaptionText(const QString& text) {
    CaptionText_ = text;
    Changed();
}

void TPNGImageButton::setCaptionHeaderAlign(TAlignment alignment) {
    CaptionHeaderAlign_ = alignment;
    Changed();
}

void TPNGImageButton::setCaptionTextAlign(TAlignment alignment) {
    CaptionTextAlign_ = alignment;
    Changed();
}

void TPNGImageButton::setHeaderFont(const QFont& font) {
    HeaderFont_ = font;
    Changed();
}

void TPNGImageButton::setHeaderColor(const QColor& color) {
    HeaderColor_ = color;
    Changed();
}

void TPNGImageButton::setWordWrap(bool value) {
    WordWrap_ = value;
    Changed();
}

void TPNGImageButton::setSelected(bool value) {
    Selected_ = value;
    // Selection changes only the state, so no rebuild or size change is needed.
    UpdateState();
}

void TPNGImageButton::setFullHover(bool value) {
    FullHover_ = value;
    Changed();
}

void TPNGImageButton::setAutoSize(bool value) {
    AutoSize_ = value;
    Changed();
}

void TPNGImageButton::setBorders(const TBorders& borders) {
    Borders_ = borders;
    Changed();
}

// Every property change lands here: borders are copied for slicing, regions and background are
// marked stale, the size rule runs again and a repaint is queued.
void TPNGImageButton::Changed() {
    SliceBorders = Borders_;
    NeedsRebuild = true;
    NeedsBackground = true;
    ApplySize();
    update();
}

void TPNGImageButton::ApplySize() {
    // Resetting the limits first undoes an earlier setFixedSize, which would otherwise clamp any
    // new size.
    setMinimumSize(10, 10);
    setMaximumSize(1000, 1000);
    if (SizeFromImage_) {
        // Takes the largest picture size, at least 10 by 10: pictures of 120x40 and 130x36 give
        // 130x40.
        int w = 10;
        int h = 10;
        for (const QImage& picture : Pictures) {
            w = std::max(w, picture.width());
            h = std::max(h, picture.height());
        }
        // Remember the size from before the rule only: once the rule has run,
        // the current size is its own and would make turning it off a no-op.
        if (!SizeRuleApplied) {
            SavedWidth = width();
            SavedHeight = height();
            SizeRuleApplied = true;
        }
        // setGeometry resizes at once; setFixedSize then keeps layouts from changing that size.
        setGeometry(x(), y(), w, h);
        setFixedSize(w, h);
    } else {
        if (SizeRuleApplied) {
            SizeRuleApplied = false;
            // Restores the size saved before the rule ran; a saved width of zero leaves the size
            // as it is.
            if (SavedWidth > 0)
                resize(SavedWidth, SavedHeight);
        }
        // While the rule is off, the current size is recorded on each change.
        SavedWidth = width();
        SavedHeight = height();
    }
}

void TPNGImageButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size needs new regions, captions and background; Changed also runs the size rule
    // again.
    Changed();
}

void TPNGImageButton::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // What lies beneath is different now.
    NeedsBackground = true;
    update();
}

void TPNGImageButton::UpdateState() {
    // Selected wins over everything; Down needs both the press and the pointer over the button, so
    // dragging off while pressed shows Normal.
    int state = StateNormal;
    if (Selected_)
        state = StateSelected;
    else if (Pressed && Hot)
        state = StateDown;
    else if (Hot)
        state = StateHot;
    if (state != State_) {
        State_ = state;
        // repaint() paints at once rather than queuing, and only when the state really changed.
        repaint();
    }
}

void TPNGImageButton::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const bool left = event->button() == Qt::LeftButton;
    // The hit test uses the region of the state shown now, so the transparent parts of the picture
    // do not count.
    Hot = Regions[std::size_t(State_)].contains(pos);
    Pressed = left && Hot;
    // Any left press arms a click, even one outside the region.
    if (left)
        ClickArmed = true;
    if (Pressed)
        UpdateState();
}

void TPNGImageButton::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (FullHover_)
        Hot = pos.x() >= 0 && pos.x() <= width() && pos.y() >= 0 && pos.y() <= height();
    else
        Hot = Regions[StateNormal].contains(pos);
    UpdateState();
}

void TPNGImageButton::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const bool left = event->button() == Qt::LeftButton;
    Hot = Regions[std::size_t(State_)].contains(pos);
    if (Pressed && left)
        Pressed = false;
    // After a click the button looks normal until the pointer moves again.
    if (left && Hot) {
        Hot = false;
        UpdateState();
    }
    // The click fires on the release of an armed left press when the release is inside the widget
    // rectangle, not just its region.
    if (left && ClickArmed) {
        ClickArmed = false;
        if (rect().contains(pos))
            emit clicked();
    }
}

// Qt reports leaving the widget by itself; no mouse capture is needed for it.
void TPNGImageButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    Hot = false;
    UpdateState();
}

int TPNGImageButton::captionFlags(TAlignment alignment) const {
    // Captions are top-aligned, and an & shows as an underlined mnemonic.
    int flags = Qt::AlignTop | Qt::TextShowMnemonic;
    switch (alignment) {
    case TAlignment::taLeftJustify:
        flags |= Qt::AlignLeft;
        break;
    case TAlignment::taRightJustify:
        flags |= Qt::AlignRight;
        break;
    case TAlignment::taCenter:
        flags |= Qt::AlignHCenter;
        break;
    }
    if (WordWrap_)
        flags |= Qt::TextWordWrap;
    return flags;
}

void TPNGImageButton::LayoutCaptions() {
    // Captions start right of the glyph and its spacing and end at the right margin.
    const int left = Glyph_.width() + MarginLeft() + MarginSpacing();
    const int right = width() - MarginRight();
    const int measureFlags = Qt::TextShowMnemonic | (WordWrap_ ? Qt::TextWordWrap : 0);
    // Measured against a height no caption reaches, so wrapped text reports its full height.
    const QRect measureArea(0, 0, std::max(right - left, 0), INT_MAX / 4);
    auto heightOf = [&](const QFont& font, const QString& text) {
        return QFontMetrics(font, this).boundingRect(measureArea, measureFlags, text).height();
    };
    const int hh = heightOf(HeaderFont_, CaptionHeader_);
    const int th = heightOf(font(), CaptionText_);

    // Header and text, 2 pixels apart, are centred vertically but never start above y = 1: with
    // height 60, hh 16 and th 14, top = (60 - 32) / 2 = 14 and the text starts at 32.
    const int top = std::max((height() - (hh + th + 2)) / 2, 1);
    HeaderRect = QRect(left, top, right - left, hh);
    const int textTop = top + hh + 2;
    // The text rectangle is cut off one pixel above the bottom edge.
    const int textBottom = std::min(textTop + th, height() - 1);
    TextRect = QRect(left, textTop, right - left, textBottom - textTop);
}

void TPNGImageButton::RebuildStates() {
    // One scratch bitmap serves all states and is cleared before each one.
    QImage scratch(size(), BitmapFormat);
    const QPoint glyphAt(MarginLeft(), (height() - Glyph_.height()) / 2);
    for (std::size_t i = 0; i < Regions.size(); ++i) {
        // With no picture, or when the picture is stretched, the whole rectangle is the hit
        // region.
        if (Pictures[i].isNull() || AutoSize_) {
            Regions[i] = QRegion(rect());
            continue;
        }
        // The region is what the picture and the glyph leave non-zero over black.
        scratch.fill(0);
        QPainter painter(&scratch);
        painter.drawImage(0, 0, Pictures[i]);
        if (!Glyph_.isNull())
            painter.drawImage(glyphAt, Glyph_);
        painter.end();
        Regions[i] = RegionFromBitmap(scratch, false, 1);
    }
    NeedsRebuild = false;
}

// What the parent shows beneath the button: its own surface and the siblings
// stacked below the button. The button itself is not rendered, which would
// recurse into this paint.
void TPNGImageButton::CaptureBackground() {
    // Filled with the window colour first, so any area the parent does not paint still has a
    // defined colour.
    BackgroundBitmap.fill(palette().color(QPalette::Window));
    QWidget* parent = parentWidget();
    if (parent == nullptr)
        return;
    const QRect area = geometry();
    // Renders only the parent's own surface under the button's rectangle, without its children.
    parent->render(&BackgroundBitmap, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
    for (QObject* child : parent->children()) {
        // children() lists the siblings bottom first, so everything after this button lies above
        // it.
        if (child == this)
            break; // the rest are stacked above
        auto* sibling = qobject_cast<QWidget*>(child);
        if (sibling == nullptr || sibling->isWindow() || !sibling->isVisible())
            continue;
        const QRect overlap = sibling->geometry() & area;
        if (overlap.isEmpty())
            continue;
        // The overlap is passed in the sibling's own coordinates and drawn at its place within the
        // button's bitmap.
        sibling->render(&BackgroundBitmap, overlap.topLeft() - area.topLeft(),
                        QRegion(overlap.translated(-sibling->pos())), QWidget::DrawChildren);
    }
}

void TPNGImageButton::DrawStatePicture(QPainter& painter, const QImage& picture) {
    if (picture.isNull())
        return;
    // When not stretched, the picture is drawn once at its natural size from the top left.
    if (!AutoSize_) {
        painter.drawImage(0, 0, picture);
        return;
    }
    const QImage source = picture.convertToFormat(BitmapFormat);
    const int tw = source.width();
    const int th = source.height();
    const int W = width();
    const int H = height();
    const int L = SliceBorders.Left;
    const int T = SliceBorders.Top;
    const int R = SliceBorders.Right;
    const int B = SliceBorders.Bottom;
    // Nine pieces: the four corners keep their size, the edges stretch along one axis and the
    // middle along both. For a 40x40 picture with borders of 8 on a 100x30 button, the top edge
    // goes from 24x8 to 84x8 and the middle from 24x24 to 84x14.
    StretchPiece(source, painter, 0, 0, 0, 0, L, T, L, T);
    StretchPiece(source, painter, tw - R, 0, W - R, 0, R, T, R, T);
    StretchPiece(source, painter, 0, th - B, 0, H - B, L, B, L, B);
    StretchPiece(source, painter, tw - R, th - B, W - R, H - B, R, B, R, B);
    StretchPiece(source, painter, L, 0, L, 0, tw - L - R, T, W - L - R, T);
    StretchPiece(source, painter, L, th - B, L, H - B, tw - L - R, B, W - L - R, B);
    StretchPiece(source, painter, 0, T, 0, T, L, th - T - B, L, H - T - B);
    StretchPiece(source, painter, tw - R, T, W - R, T, R, th - T - B, R, H - T - B);
    StretchPiece(source, painter, L, T, L, T, tw - L - R, th - T - B, W - L - R, H - T - B);
}

void TPNGImageButton::paintEvent(QPaintEvent* /*event*/) {
    // The compose bitmap is recreated only when the size has changed.
    if (ComposeBitmap.size() != size())
        ComposeBitmap = QImage(size(), BitmapFormat);
    if (BackgroundBitmap.size() != size()) {
        BackgroundBitmap = QImage(size(), BitmapFormat);
        // A new background bitmap is empty, so it must be captured again.
        NeedsBackground = true;
    }
    LayoutCaptions();
    QPoint glyphAt(MarginLeft(), (height() - Glyph_.height()) / 2);
    QRect headerRect = HeaderRect;
    QRect textRect = TextRect;
    // Down and Selected move the glyph and both captions 2 pixels right and down.
    if (State_ == StateDown || State_ == StateSelected) {
        glyphAt += QPoint(2, 2);
        headerRect.translate(2, 2);
        textRect.translate(2, 2);
    }
    // Regions are rebuilt only here, after Changed marked them stale.
    if (NeedsRebuild)
        RebuildStates();
    if (NeedsBackground)
        CaptureBackground();
    NeedsBackground = false;

    QPainter compose(&ComposeBitmap);
    // Source mode copies the background as it is, alpha included, over whatever the last paint
    // left; blending starts after it.
    compose.setCompositionMode(QPainter::CompositionMode_Source);
    compose.drawImage(0, 0, BackgroundBitmap);
    compose.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // A state without a picture borrows the one below it, one step only.
    const QImage* picture = &Pictures[std::size_t(State_)];
    // With no picture for state 2, picture 1 is drawn; if that one is null too, no picture is
    // drawn.
    if (picture->isNull() && State_ > StateNormal)
        picture = &Pictures[std::size_t(State_ - 1)];
    DrawStatePicture(compose, *picture);
    if (!Glyph_.isNull())
        compose.drawImage(glyphAt, Glyph_);

    // Both captions use the application palette's disabled text colour while the button is
    // disabled.
    const QColor grey = QGuiApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    if (!CaptionHeader_.isEmpty()) {
        compose.setFont(HeaderFont_);
        // The header takes its own colour; the text below takes the widget palette's window text
        // colour.
        compose.setPen(isEnabled() ? HeaderColor_ : grey);
        compose.drawText(headerRect, captionFlags(CaptionHeaderAlign_), CaptionHeader_);
    }
    if (!CaptionText_.isEmpty()) {
        compose.setFont(font());
        compose.setPen(isEnabled() ? palette().color(QPalette::WindowText) : grey);
        compose.drawText(textRect, captionFlags(CaptionTextAlign_), CaptionText_);
    }
    compose.end();

    QPainter screen(this);
    // Source mode puts the composed frame on screen as it is; with WA_OpaquePaintEvent set,
    // nothing is painted beneath it.
    screen.setCompositionMode(QPainter::CompositionMode_Source);
    screen.drawImage(0, 0, ComposeBitmap);
}

} // namespace tarnwick
