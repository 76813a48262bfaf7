#include "DirectInputEdit.h"

// Qt hands a key to the input method only while the focused widget says it takes one; every
// other widget of the application keeps its input method, and the method's state is left
// as the child set it.
QVariant DirectInputEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImEnabled)
        return false;
    return QLineEdit::inputMethodQuery(query);
}
