// qt_window.h - the Qt backend's window of a QdxDialog (private to the
// backend's sources).
#ifndef QDX_QT_WINDOW_H
#define QDX_QT_WINDOW_H

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QSize>

#include <map>

#include "dialog/dlglayer.h"

class QKeyEvent;
class QMenu;
class QPushButton;
class QTimer;

// The QDialog behind one QdxDialog.  The dialog object owns it; its Qt
// parent is the owner's window, so that it stays above it.
class QdxQtWindow : public QDialog {
    Q_OBJECT

public:
    QdxQtWindow(QdxDialog *dialog, QWidget *parent);
    ~QdxQtWindow() override;

    // The dialog object, null once that is being destroyed.
    QdxDialog *dialog() const { return m_dialog; }
    void detach() { m_dialog = nullptr; }

    void setVisible(bool visible) override;

public slots:
    void accept() override;
    void reject() override;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

public:
    // The backend's own state and helpers (this class is the backend's
    // alone).
    bool routeKey(QKeyEvent *event, QWidget *target);
    int controlIdOf(const QWidget *w) const;
    QWidget *control(int id) const;
    void clicked(int id);
    void selChange(int id);
    void editChange(int id);

    QdxDialog *m_dialog;
    const DialogTemplate *m_template = nullptr;
    QSize m_baseUnits{4, 8};
    std::map<int, QWidget *> m_controls;
    QPushButton *m_defaultButton = nullptr;
    std::map<int, QTimer *> m_timers;
    QMenu *m_sysMenu = nullptr;
    bool m_created = false;
    bool m_inModal = false;
    bool m_loopRunning = false;
    bool m_endPending = false;
    int m_result = 0;
    // The repaint limit of setRepaintInterval().
    int m_repaintMs = 0;
    QElapsedTimer m_lastRepaint;     // since the last repaint under the limit
    bool m_bRepaintDeferred = false; // a repaint is waiting for its turn
};

// The backend's part of a QdxDialog: its window.  The window is gone only
// when its owner's window took it along.
struct QdxDialog::Impl {
    QPointer<QdxQtWindow> window;

    // The dialog's handlers, for the window's controls.
    static void clicked(QdxDialog &d, int id) { d.dispatchClicked(id); }
    static void selChange(QdxDialog &d, int id) { d.dispatchSelChange(id); }
    static void editChange(QdxDialog &d, int id) { d.dispatchEditChange(id); }
};

#endif
