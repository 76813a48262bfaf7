/*
 * Gives each window test its own temporary working folder, a recorder that answers every message
 * box, and a form whose timer is suspended so that only tick() moves it on. init runs before each
 * test and cleanup after it, undoing the setup in reverse order. passInChild runs the current row
 * again in another process and turns the QTest lines that process prints into a pass, a skip or a
 * failure.
 */
#include "DrillTestCase.h"

#include "TickSource.h"

#include <QDir>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

void DrillTestCase::init()
{
    startDir = QDir::currentPath();
    dir.emplace();
    QVERIFY(QDir::setCurrent(dir->path()));
    boxes = std::make_unique<ModalBoxes>();
}

void DrillTestCase::cleanup()
{
    // Reverse of init: the form goes before the boxes, then the old folder is restored before the
    // temporary one is deleted.
    form.reset();
    boxes.reset();
    QDir::setCurrent(startDir);
    dir.reset();
}

void DrillTestCase::writeDataFile(const QByteArray &content) const
{
    QFile file(QDir::current().filePath(u"Data.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

TForm1 &DrillTestCase::openForm(DrawBelow draw)
{
    form = std::make_unique<TForm1>(nullptr, std::move(draw));
    form->findChild<TickSource *>(u"DXTimer1"_s)->suspend();
    form->show();
    return *form;
}

void DrillTestCase::tick() const
{
    // Emits the timer's signal by hand, just as the suspended timer would have.
    emit form->findChild<TickSource *>(u"DXTimer1"_s)->timer();
}

void DrillTestCase::click(const QString &button) const
{
    QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
}

void DrillTestCase::passInChild(QProcess &child, const QString &program) const
{
    const QByteArray function = QTest::currentTestFunction();
    const QByteArray tag = QTest::currentDataTag();
    // QTest runs a single row when given "function:tag", e.g. "timeRunsOut:limit 1 ends at the
    // first tick"; a test without data rows is given its bare name.
    const QString row = QString::fromUtf8(tag.isEmpty() ? function : function + ':' + tag);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, {row});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    // The child may find that where it runs the row says nothing, and says why.
    const QByteArray skipped = "SKIP   : " + QByteArray(metaObject()->className()) + "::" + function + '(' + tag + ") ";
    // The skip line ends in the reason, e.g. "SKIP   : GameEndTest::f(row) no device" gives QSKIP
    // "no device", cut at the end of that line.
    if (const qsizetype at = output.indexOf(skipped); at >= 0) {
        const qsizetype from = at + skipped.size();
        QSKIP(output.mid(from, output.indexOf('\n', from) - from).constData());
    }
    // Otherwise it really ran the row.
    const QByteArray passed = "PASS   : " + QByteArray(metaObject()->className()) + "::" + function + '(' + tag + ')';
    QVERIFY2(output.contains(passed), output.constData());
}
