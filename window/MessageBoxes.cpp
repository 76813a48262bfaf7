/*
 * Shows the program's modal boxes: plain messages and error boxes titled by the application, and a
 * last-chance box for an exception that nothing else caught. Each one goes through showBox, an
 * application-modal box whose one OK button is both its default and its escape button, so Enter
 * and Esc both close it. The last-chance box names the exception's class, the program file and,
 * for a DrillError, the address it recorded.
 */
#include "MessageBoxes.h"

#include "DrillError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <cxxabi.h>

#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

void showBox(const QString &title, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, text);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *ok = box.addButton(u"OK"_s, QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

QString className(const std::exception &error)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), &std::free);
    // When demangling fails, the raw type name is shown instead; the unique_ptr frees the buffer
    // that __cxa_demangle allocates.
    return QString::fromUtf8(status == 0 ? demangled.get() : typeid(error).name());
}

} // namespace

QString currentApplicationTitle()
{
    return applicationTitle(QCoreApplication::applicationFilePath());
}

void ShowMessage(const QString &text)
{
    showBox(currentApplicationTitle(), text, QMessageBox::NoIcon);
}

void showErrorBox(const QString &message)
{
    showBox(currentApplicationTitle(), withFullStop(message), QMessageBox::Critical);
}

void showLastChanceBox(const std::exception &error)
{
    const auto *drillError = dynamic_cast<const DrillError *>(&error);
    const QString message = drillError ? drillError->message() : QString::fromUtf8(error.what());
    const void *address = drillError ? drillError->address() : nullptr;
    // Without a DrillError the address is null, and on a 64-bit build it shows as sixteen zeros (2
    // × 8 digits).
    const QString text = u"%1がモジュール %2 の %3 で発生しました。\n%4"_s.arg(
        className(error), QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
        QString::number(reinterpret_cast<quintptr>(address), 16).toUpper().rightJustified(
            2 * sizeof(void *), u'0'),
        withFullStop(message));
    showBox(u"アプリケーション エラー"_s, text, QMessageBox::Critical);
}
