#pragma once

#include <QProxyStyle>

namespace ravikhub {

/// The application's style: Fusion, with check boxes whose frame stands out in both looks and
/// push buttons with room around their caption, and a rounded grey frame for the item views
/// that ask for one.
///
/// Fusion frames a box in a shade of the window colour, which on the dark look is nearly the
/// colour of the box itself: an unchecked box in a dark row could not be seen. Its buttons
/// are as wide as icon and caption with a few pixels to spare, so a Persian caption (whose
/// glyphs reach past their advance) touched the border.
class HubStyle : public QProxyStyle {
    Q_OBJECT
public:
    HubStyle();

    /// Room added on each side of a push button's caption.
    static constexpr int kCaptionPadding = 10;
    /// A view whose property of this name is true gets a grey frame 1.5 wide with corners
    /// rounded by 8, drawn here rather than by a style sheet: a style sheet would pin the view
    /// to the palette it had when first styled, and it would stay light in the dark look.
    static constexpr const char *kRoundedFrameProperty = "roundedFrame";

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
};

} // namespace ravikhub
