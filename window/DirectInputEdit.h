#pragma once

#include <QLineEdit>

// An edit box that takes its keys straight from the keyboard, as an input method's "direct
// input" does. The drill's boxes hold ASCII digits checked byte for byte; a Japanese input
// method left on would compose them full-width (and IBus would commit them twice when a
// click moves on), so the child's right answers would all be marked wrong.
class DirectInputEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
};
