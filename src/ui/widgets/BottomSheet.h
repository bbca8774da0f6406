#pragma once

#include "widgets/ModalOverlay.h"

class QPropertyAnimation;

// A modal sheet rising from the bottom of the main window, holding one
// content widget: a grab handle and a close button ("关闭") above it. A click
// above the sheet, Escape or the close button closes it; closing deletes the
// content. The rest of the window stays usable by the event loop (nothing
// blocks), but not by the user, until the sheet is closed.
//
// Object names: "bottomSheet", "bottomSheetPanel", "bottomSheetClose".
class BottomSheet final : public ModalOverlay
{
    Q_OBJECT

public:
    static constexpr int kSlideMs = 250;

    // Opens the sheet with the content over the anchor's window, taking
    // ownership of the content; completes when the sheet has closed.
    static QCoro::Task<> present(QWidget *anchor, QWidget *content);

    // The open sheet in the widget's window, if any.
    static BottomSheet *openIn(QWidget *widget);

    QWidget *content() const { return m_content; }

protected:
    void placePanel() override;
    void opened() override;

private:
    BottomSheet(QWidget *anchor, QWidget *content);

    int panelHeight() const;

    QWidget *m_content;
    QPropertyAnimation *m_slide;
};
