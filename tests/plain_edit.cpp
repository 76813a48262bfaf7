// A line edit as any Qt program has one, nothing changed: where an input method composes.
// input_method_game.py types into it to show that the input method is on.
#include <QApplication>
#include <QLineEdit>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setAccessibleName(QStringLiteral("plain edit"));
    edit.resize(400, 60);
    edit.show();
    return QApplication::exec();
}
