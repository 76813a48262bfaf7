#pragma once

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QObject>

#include <functional>

// Calls back with every message box as it opens, then clicks its first button.
class BoxAnswerer : public QObject {
public:
    std::function<void(const QString &text)> onBox;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show) {
            if (onBox)
                onBox(box->text());
            // Queued: the box's own event loop runs it once the box is up.
            QMetaObject::invokeMethod(box, [box] { box->buttons().constFirst()->click(); },
                                      Qt::QueuedConnection);
        }
        return false;
    }
};
