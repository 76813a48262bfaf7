// The drill in hostile surroundings: a giant pasted answer, a machine with no fonts. Each must
// end in the designed message or value, with the window still working and nothing crashing.
// (Data.txt files that can't be read or are absurd are among tst_gameflow's failing time-limit
// files; no sound device at all is in tst_gameend.)
#include "DrillTestCase.h"

#include <QClipboard>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Set in a child run that checks the window without fonts: the parent's layout, one control a line.
constexpr const char *layoutVariable = "KERUNOPI_HOSTILE_LAYOUT";

const QStringList answerBoxes{u"Edit3"_s, u"Edit8"_s, u"Edit12"_s, u"Edit16"_s, u"Edit20"_s};
const QStringList wrongMarks{u"Image2"_s, u"Image4"_s, u"Image6"_s, u"Image8"_s, u"Image10"_s};

// Where each control is: name, left, top, width (fixed-size ones only: labels fit their text),
// shown or hidden.
[[nodiscard]] QStringList layoutOf(const QWidget &form)
{
    QStringList lines;
    for (const QWidget *widget : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (widget->objectName().isEmpty())
            continue;
        const bool fitsText = qobject_cast<const QLabel *>(widget) && !widget->objectName().startsWith(u"Image"_s);
        lines << u"%1 %2,%3 w%4 %5"_s.arg(widget->objectName())
                     .arg(widget->x())
                     .arg(widget->y())
                     .arg(fitsText ? QString(u"-"_s) : QString::number(widget->width()))
                     .arg(widget->isVisible() ? u"shown"_s : u"hidden"_s);
    }
    lines.sort();
    return lines;
}

} // namespace

class HostileTest : public DrillTestCase {
    Q_OBJECT
private slots:
    void init();

    void hugePastedAnswer();
    void noFontsBeyondTheFallback_data();
    void noFontsBeyondTheFallback();

private:
    void playToTheEnd(int rightAnswers);

    QString workDir;
};

void HostileTest::init()
{
    DrillTestCase::init();
    workDir = dir->path();
}

// Starts a game, types the first `rightAnswers` products, and ends it with the done button.
void HostileTest::playToTheEnd(int rightAnswers)
{
    const qsizetype before = boxes->records.size();
    QTest::mouseClick(control<QPushButton>(u"Button1"_s), Qt::LeftButton);
    QCOMPARE(form->drill().GameRunning, 1);
    for (int k = 0; k < rightAnswers; ++k)
        QTest::keyClicks(control<QLineEdit>(answerBoxes[k]), QString::number(form->drill().Slots[k].Product));
    QTest::mouseClick(control<QPushButton>(u"Button2"_s), Qt::LeftButton);
    QCOMPARE(boxes->texts().mid(before),
             (QStringList{u"よーい……"_s, u"はじめ！"_s,
                          QString::number(rightAnswers * 20) + u"点でした。"_s}));
    QVERIFY(control<QPushButton>(u"Button3"_s)->isVisible());
}

// 100,000 characters pasted into an answer box are kept whole and simply marked wrong.
void HostileTest::hugePastedAnswer()
{
    writeDataFile("60");
    openForm();
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString pasted(100000, u'7');
    clipboard->setText(pasted);
    QCOMPARE(clipboard->text(), pasted);

    QTest::mouseClick(control<QPushButton>(u"Button1"_s), Qt::LeftButton);
    auto *answer = control<QLineEdit>(answerBoxes[0]);
    QTest::mouseClick(answer, Qt::LeftButton);
    QTest::keyClick(answer, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(answer->text().size(), pasted.size());
    QCOMPARE(answer->text(), pasted);
    QTest::keyClicks(control<QLineEdit>(answerBoxes[1]), QString::number(form->drill().Slots[1].Product));

    QTest::mouseClick(control<QPushButton>(u"Button2"_s), Qt::LeftButton);
    QCOMPARE(boxes->texts().last(), u"20点でした。"_s);
    QVERIFY(control<QLabel>(wrongMarks[0])->isVisible());
    QVERIFY(!control<QLabel>(wrongMarks[1])->isVisible());
    QCOMPARE(answer->text(), pasted);
}

void HostileTest::noFontsBeyondTheFallback_data()
{
    QTest::addColumn<QStringList>("fontDirs");
    QTest::newRow("no font directory") << QStringList{};
    QTest::newRow("DejaVu only") << QStringList{u"/usr/share/fonts/truetype/dejavu"_s};
}

// Fontconfig is read once per process, so the window is built in a child that sees a
// configuration without the drill's fonts; it must come up with every control where it is here.
void HostileTest::noFontsBeyondTheFallback()
{
    QFETCH(QStringList, fontDirs);
    writeDataFile("60");

    if (qEnvironmentVariableIsSet(layoutVariable)) {
        // The drill's own faces are really gone here.
        QVERIFY(!QFontDatabase::families().contains(u"MotoyaLMaru"_s));
        openForm();
        QVERIFY(boxes->records.isEmpty());
        QCOMPARE(layoutOf(*form).join(u'\n'), qEnvironmentVariable(layoutVariable));
        playToTheEnd(5);
        return;
    }

    for (const QString &fontDir : fontDirs) {
        if (!QFileInfo(fontDir).isDir())
            QSKIP(qPrintable(fontDir + u" is missing (package fonts-dejavu-core)"_s));
    }
    openForm();
    const QString layout = layoutOf(*form).join(u'\n');
    form.reset();

    QString config = u"<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"_s;
    for (const QString &fontDir : fontDirs)
        config += u"  <dir>%1</dir>\n"_s.arg(fontDir);
    config += u"  <cachedir>%1/fontcache</cachedir>\n</fontconfig>\n"_s.arg(workDir);
    QFile configFile(u"fonts.conf"_s);
    QVERIFY(configFile.open(QIODevice::WriteOnly));
    configFile.write(config.toUtf8());
    configFile.close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"FONTCONFIG_FILE"_s, QDir(workDir).filePath(u"fonts.conf"_s));
    environment.remove(u"FONTCONFIG_PATH"_s);
    environment.insert(QString::fromLatin1(layoutVariable), layout);
    child.setProcessEnvironment(environment);
    passInChild(child, QCoreApplication::applicationFilePath());
}

QTEST_MAIN(HostileTest)
#include "tst_hostile.moc"
