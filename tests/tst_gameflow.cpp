// Starting, repeating and ending games through the real window, with every box answered.
#include "Application.h"
#include "DrillTestCase.h"
#include "SoundOutput.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <random>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// How Data.txt is laid out before the window is created.
enum class DataFile { Missing, Bytes, Directory, Fifo, Unreadable, HugeDigits, RandomBinary };
Q_DECLARE_METATYPE(DataFile)

namespace {
const QStringList startMessages{u"よーい……"_s, u"はじめ！"_s};
const QStringList multiplicandBoxes{u"Edit1"_s, u"Edit6"_s, u"Edit10"_s, u"Edit14"_s, u"Edit18"_s};
const QStringList multiplierBoxes{u"Edit2"_s, u"Edit7"_s, u"Edit11"_s, u"Edit15"_s, u"Edit19"_s};
const QStringList answerBoxes{u"Edit3"_s, u"Edit8"_s, u"Edit12"_s, u"Edit16"_s, u"Edit20"_s};
const QStringList signBoxes{u"Edit5"_s, u"Edit4"_s, u"Edit9"_s, u"Edit13"_s, u"Edit17"_s};

// Every box is titled after this program's file name, which is already in lower case.
const QString boxTitle = u"tst_gameflow"_s;

// Set in a child run of this program: the directory the parent prepared, with its Data.txt.
constexpr const char *childDirVariable = "KERUNOPI_GAMEFLOW_DIR";
// Set in a child run that only shows the problems of its first game.
constexpr const char *showProblemsVariable = "KERUNOPI_SHOW_PROBLEMS";

[[nodiscard]] QString exactly(const QString &text)
{
    return QRegularExpression::anchoredPattern(QRegularExpression::escape(text));
}

// Hands out the given numbers in turn, as the generator would have drawn them.
[[nodiscard]] DrawBelow scriptedDraw(QList<std::int32_t> values)
{
    return [values, next = qsizetype(0)](std::int32_t) mutable { return values.at(next++ % values.size()); };
}
} // namespace

// Takes the program's clips away, so the sound output can't be built; puts them back after.
static void unloadClips()
{
    Q_CLEANUP_RESOURCE(clips);
}

static void reloadClips()
{
    Q_INIT_RESOURCE(clips);
}

class GameFlowTest : public DrillTestCase {
    Q_OBJECT
private slots:
    void init();

    void firstDisplay();
    void startMessagesComeBeforeTheGameOpens();
    void problemsAreShownAsPlainDecimals();
    void everyLaunchDrawsOtherProblems();
    void gamesContinueOneSequenceOfDraws();
    void onceMoreKeepsTheOldGameOnScreenUntilTheNewOneOpens();
    void onceMoreReadsTheLimitKeptInMemory();
    void failingTimeLimitFile_data();
    void failingTimeLimitFile();
    void titleFollowsTheProgramFileName();
    void endingTheProgram_data();
    void endingTheProgram();
    void windowThatCannotBeBuiltEndsTheRun();
    void soundLibraryThatCannotBeUsedEndsTheRun_data();
    void soundLibraryThatCannotBeUsedEndsTheRun();
    void soundOpensForAWindowNeverPainted_data();
    void soundOpensForAWindowNeverPainted();
    void terminationSignalEndsTheProgram();
    void noDisplaySaysSoInOneLine();

private:
    [[nodiscard]] QStringList texts(const QStringList &names) const;
    [[nodiscard]] QStringList visibleMarks() const;
    void prepare(DataFile kind, const QByteArray &content);
    void runAsNobody();
    void checkRunEndedBeforeTheWindow(const QString &message);
};

// A child run works in the directory its parent prepared.
void GameFlowTest::init()
{
    DrillTestCase::init();
    if (qEnvironmentVariableIsSet(childDirVariable))
        QVERIFY(QDir::setCurrent(qEnvironmentVariable(childDirVariable)));
}

QStringList GameFlowTest::texts(const QStringList &names) const
{
    QStringList result;
    for (const QString &name : names)
        result << control<QLineEdit>(name)->text();
    return result;
}

QStringList GameFlowTest::visibleMarks() const
{
    QStringList result;
    for (int i = 1; i <= 10; ++i) {
        if (control<QLabel>(u"Image%1"_s.arg(i))->isVisible())
            result << u"Image%1"_s.arg(i);
    }
    return result;
}

void GameFlowTest::firstDisplay()
{
    writeDataFile("60\r\n");
    openForm();
    QVERIFY(boxes->records.isEmpty());
    QCOMPARE(form->windowTitle(), u"ケルノピ"_s);
    QCOMPARE(control<QLabel>(u"Label1"_s)->text(), u"ケルノピ"_s);
    QCOMPARE(control<QLabel>(u"Label2"_s)->text(), u"せいげん時間："_s);
    QCOMPARE(control<QLabel>(u"Label3"_s)->text(), u"のこり時間："_s);
    QCOMPARE(texts(signBoxes), QStringList(5, u"×"_s));
    QCOMPARE(texts(multiplicandBoxes + multiplierBoxes + answerBoxes), QStringList(15));
    for (const QString &name : answerBoxes)
        QVERIFY(control<QLineEdit>(name)->isReadOnly());
    QVERIFY(visibleMarks().isEmpty());
    QVERIFY(control<QPushButton>(u"Button1"_s)->isVisible());
    for (const QString &name : {u"Button2"_s, u"Button3"_s, u"Button4"_s})
        QVERIFY(!control<QPushButton>(name)->isVisible());
    QCOMPARE(form->drill().TimeLeft, 60);
    QCOMPARE(form->drill().GameRunning, 0);

    // Column k is column 1 shifted right by 152 px per column.
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(control<QLineEdit>(answerBoxes[k])->geometry(),
                 control<QLineEdit>(answerBoxes[0])->geometry().translated(152 * k, 0));
        QCOMPARE(control<QLineEdit>(signBoxes[k])->geometry().topLeft(), QPoint(16 + 152 * k, 104));
    }
}

void GameFlowTest::startMessagesComeBeforeTheGameOpens()
{
    writeDataFile("60");
    openForm();
    boxes->onBox = [&](const BoxRecord &) {
        QCOMPARE(form->drill().GameRunning, 0);
        QVERIFY(control<QPushButton>(u"Button1"_s)->isVisible());
        QCOMPARE(texts(multiplicandBoxes + multiplierBoxes), QStringList(10));
        QVERIFY(control<QLineEdit>(u"Edit3"_s)->isReadOnly());
    };
    click(u"Button1"_s);

    QCOMPARE(boxes->texts(), startMessages);
    for (const BoxRecord &box : std::as_const(boxes->records)) {
        QCOMPARE(box.title, boxTitle);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QStringList{u"OK"_s});
    }
    const DrillState &drill = form->drill();
    QCOMPARE(drill.GameRunning, 1);
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(control<QLineEdit>(multiplicandBoxes[k])->text(),
                 QString::number(drill.Slots[k].Multiplicand));
        QCOMPARE(control<QLineEdit>(multiplierBoxes[k])->text(),
                 QString::number(drill.Slots[k].Multiplier));
        QVERIFY(!control<QLineEdit>(answerBoxes[k])->isReadOnly());
    }
    QVERIFY(!control<QPushButton>(u"Button1"_s)->isVisible());
    QVERIFY(control<QPushButton>(u"Button2"_s)->isVisible());
    QCOMPARE(control<QLabel>(u"Label2"_s)->text(), u"せいげん時間：60秒"_s);
    QCOMPARE(control<QLabel>(u"Label3"_s)->text(), u"のこり時間60秒"_s);
}

void GameFlowTest::problemsAreShownAsPlainDecimals()
{
    writeDataFile("60");
    openForm(scriptedDraw({7, 3, 0, 0, 99, 9, 10, 1, 5, 0}));
    click(u"Button1"_s);
    QCOMPARE(texts(multiplicandBoxes), (QStringList{u"7"_s, u"0"_s, u"99"_s, u"10"_s, u"5"_s}));
    QCOMPARE(texts(multiplierBoxes), (QStringList{u"3"_s, u"0"_s, u"9"_s, u"1"_s, u"0"_s}));

    // Each product is that of the numbers shown: 0 × 0 is answered by the single digit 0.
    const QStringList products{u"21"_s, u"0"_s, u"891"_s, u"10"_s, u"0"_s};
    for (int k = 0; k < 5; ++k)
        QTest::keyClicks(control<QLineEdit>(answerBoxes[k]), products[k]);
    click(u"Button2"_s);
    QCOMPARE(boxes->texts().last(), u"100点でした。"_s);
}

// Two launches of the program: the generator is seeded anew in each, so the first games differ.
void GameFlowTest::everyLaunchDrawsOtherProblems()
{
    if (qEnvironmentVariableIsSet(showProblemsVariable)) {
        writeDataFile("60");
        openForm();
        click(u"Button1"_s);
        std::fputs(qPrintable(u"problems: "_s + texts(multiplicandBoxes + multiplierBoxes).join(u' ') + u'\n'),
                   stdout);
        return;
    }
    QStringList shown;
    for (int run = 0; run < 2; ++run) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(showProblemsVariable), u"1"_s);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {u"everyLaunchDrawsOtherProblems"_s});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        const QRegularExpressionMatch problems = QRegularExpression(u"^problems: (.*)$"_s,
            QRegularExpression::MultilineOption).match(output);
        QVERIFY2(problems.hasMatch(), qPrintable(output));
        shown << problems.captured(1);
    }
    QVERIFY2(shown[0] != shown[1], qPrintable(shown[0]));
}

// Seeded once, the generator runs on from game to game: with a known seed, the two games show
// the first and then the next ten draws of that seed's sequence.
void GameFlowTest::gamesContinueOneSequenceOfDraws()
{
    constexpr std::uint32_t seed = 20261212;
    seedRandom(seed);
    QStringList expected;
    for (int game = 0; game < 2; ++game) {
        const std::array<ProblemSlot, 5> problems = drawProblems(randomBelow);
        for (const ProblemSlot &slot : problems)
            expected << QString::number(slot.Multiplicand) + u'×' + QString::number(slot.Multiplier);
    }

    writeDataFile("60");
    openForm();
    seedRandom(seed);
    QStringList shown;
    const auto showProblems = [&] {
        for (int k = 0; k < 5; ++k)
            shown << control<QLineEdit>(multiplicandBoxes[k])->text() + u'×'
                    + control<QLineEdit>(multiplierBoxes[k])->text();
    };
    click(u"Button1"_s);
    showProblems();
    click(u"Button2"_s);
    click(u"Button3"_s);
    showProblems();
    QCOMPARE(shown, expected);
}

void GameFlowTest::onceMoreKeepsTheOldGameOnScreenUntilTheNewOneOpens()
{
    writeDataFile("45\n");
    openForm();
    click(u"Button1"_s);
    QTest::keyClicks(control<QLineEdit>(u"Edit3"_s), QString::number(form->drill().Slots[0].Product));
    QTest::keyClicks(control<QLineEdit>(u"Edit8"_s), u"x"_s);
    click(u"Button2"_s);
    QCOMPARE(form->drill().CorrectCount, 1);
    QCOMPARE(visibleMarks().size(), 5);
    // The check leaves the answer boxes editable: what is typed now stays until the next game.
    QTest::keyClicks(control<QLineEdit>(u"Edit12"_s), u"5"_s);
    QCOMPARE(control<QLineEdit>(u"Edit12"_s)->text(), u"5"_s);

    const QStringList oldProblems = texts(multiplicandBoxes + multiplierBoxes);
    const QStringList oldAnswers = texts(answerBoxes);
    boxes->records.clear();
    boxes->onBox = [&](const BoxRecord &) {
        QCOMPARE(form->drill().GameRunning, 0);
        QCOMPARE(form->drill().CorrectCount, 0);
        QVERIFY(visibleMarks().isEmpty());
        QCOMPARE(texts(multiplicandBoxes + multiplierBoxes), oldProblems);
        QCOMPARE(texts(answerBoxes), oldAnswers);
        QVERIFY(control<QPushButton>(u"Button3"_s)->isVisible());
        QVERIFY(control<QPushButton>(u"Button4"_s)->isVisible());
    };
    click(u"Button3"_s);

    QCOMPARE(boxes->texts(), startMessages);
    QCOMPARE(form->drill().GameRunning, 1);
    QCOMPARE(form->drill().TimeLeft, 45);
    QCOMPARE(texts(answerBoxes), QStringList(5));
    QVERIFY(texts(multiplicandBoxes + multiplierBoxes) != oldProblems);
    QVERIFY(control<QPushButton>(u"Button2"_s)->isVisible());
    QVERIFY(!control<QPushButton>(u"Button3"_s)->isVisible());
    QVERIFY(!control<QPushButton>(u"Button4"_s)->isVisible());
    QCOMPARE(control<QLabel>(u"Label3"_s)->text(), u"のこり時間45秒"_s);
}

void GameFlowTest::onceMoreReadsTheLimitKeptInMemory()
{
    writeDataFile("30\r\n");
    openForm();
    QVERIFY(QFile::remove(u"Data.txt"_s));
    click(u"Button1"_s);
    click(u"Button2"_s);
    click(u"Button3"_s);
    QCOMPARE(boxes->texts().mid(3), startMessages);
    QCOMPARE(form->drill().TimeLeft, 30);
}

void GameFlowTest::prepare(DataFile kind, const QByteArray &content)
{
    switch (kind) {
    case DataFile::Missing:
        return;
    case DataFile::Bytes:
        writeDataFile(content);
        return;
    case DataFile::Directory:
        QVERIFY(QDir().mkdir(u"Data.txt"_s));
        return;
    case DataFile::Fifo:
        // No writer ever comes: a blocking open would hang the window's creation.
        QCOMPARE(::mkfifo("Data.txt", 0600), 0);
        return;
    case DataFile::Unreadable:
        writeDataFile("60");
        QCOMPARE(::chmod("Data.txt", 0), 0);
        // The child that reads it runs as another user and must reach it.
        QCOMPARE(::chmod(QFile::encodeName(QDir::currentPath()).constData(), 0755), 0);
        return;
    case DataFile::HugeDigits: {
        // 200 MiB, no line end: written in 1-MiB pieces, real blocks rather than a sparse file.
        QFile file(u"Data.txt"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray piece(1024 * 1024, '7');
        for (int i = 0; i < 200; ++i)
            QCOMPARE(file.write(piece), piece.size());
        return;
    }
    case DataFile::RandomBinary: {
        // Line 1 is 500 bytes without NUL or line end, so it decodes to more than 200
        // characters; the rest is any byte at all, NULs and line ends included.
        std::mt19937 random(7);
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i < 500 ? 0x20 + random() % 0xE0 : random() % 0x100);
        writeDataFile(bytes);
        return;
    }
    }
}

// Root reads any file, so the unreadable case runs again in a copy of this program as "nobody".
void GameFlowTest::runAsNobody()
{
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("running as root and there is no user 'nobody' to read the file as");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // A copy inside the prepared directory: the build tree may be closed to other users.
    const QString workDir = QDir::currentPath();
    const QString copy = QDir(workDir).filePath(u"tst_gameflow"_s);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                            | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childDirVariable), workDir);
    environment.insert(u"HOME"_s, workDir);
    environment.remove(u"XDG_RUNTIME_DIR"_s);
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(workDir);
    child.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            constexpr char failed[] = "could not drop privileges to 'nobody'\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, failed, sizeof failed - 1);
            ::_exit(97);
        }
    });
    passInChild(child, copy);
}

void GameFlowTest::failingTimeLimitFile_data()
{
    QTest::addColumn<DataFile>("kind");
    QTest::addColumn<QByteArray>("content");
    // Patterns for the error box at start-up and for the one at "もう一回".
    QTest::addColumn<QString>("atStartUp");
    QTest::addColumn<QString>("atOnceMore");

    const QString cannotOpen = exactly(u"ファイル Data.txt は開けません."_s);
    const QString listIndex = exactly(u"リストのインデックスが範囲を超えています (0)"_s);
    const QString notInteger = exactly(u"'abc' は整数ではありません."_s);
    const QString hugeLine = exactly(u"'"_s + QString(200, u'7') + u"…' は整数ではありません."_s);
    const QString binaryLine = u"^'.{200}…' は整数ではありません\\.$"_s;
    QTest::newRow("missing") << DataFile::Missing << QByteArray() << cannotOpen << listIndex;
    QTest::newRow("empty") << DataFile::Bytes << QByteArray("") << listIndex << listIndex;
    QTest::newRow("not an integer") << DataFile::Bytes << QByteArray("abc\r\n60") << notInteger
                                    << notInteger;
    QTest::newRow("directory") << DataFile::Directory << QByteArray() << cannotOpen << listIndex;
    QTest::newRow("FIFO without writer") << DataFile::Fifo << QByteArray() << cannotOpen << listIndex;
    QTest::newRow("unreadable file") << DataFile::Unreadable << QByteArray() << cannotOpen << listIndex;
    QTest::newRow("200 MiB of digits, no line end")
        << DataFile::HugeDigits << QByteArray() << hugeLine << hugeLine;
    QTest::newRow("random binary") << DataFile::RandomBinary << QByteArray() << binaryLine << binaryLine;
}

// The error box comes while the window is being created; the window then works with limit 0,
// and "もう一回" fails on the same lines kept in memory.
void GameFlowTest::failingTimeLimitFile()
{
    QFETCH(DataFile, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, atStartUp);
    QFETCH(QString, atOnceMore);
    const auto showsExactly = [](const QList<BoxRecord> &records, const QString &pattern) {
        QCOMPARE(records.size(), 1);
        QVERIFY2(QRegularExpression(pattern).match(records.constFirst().text).hasMatch(),
                 qPrintable(records.constFirst().text));
        QCOMPARE(records.constFirst().icon, QMessageBox::Critical);
        QCOMPARE(records.constFirst().buttons, QStringList{u"OK"_s});
        QCOMPARE(records.constFirst().title, boxTitle);
    };

    const bool child = qEnvironmentVariableIsSet(childDirVariable);
    if (!child)
        prepare(kind, content);
    if (QTest::currentTestFailed())
        return;
    if (kind == DataFile::Unreadable && ::geteuid() == 0) {
        runAsNobody();
        return;
    }
    if (child)
        QCOMPARE(kind, DataFile::Unreadable);

    openForm();
    // The error box came while the window was being created, before it was shown.
    showsExactly(boxes->records, atStartUp);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(form->drill().TimeLeft, 0);
    QVERIFY(form->drill().TimeLimitList.has_value());

    // The window still works: a game with limit 0 opens and is ended by the done button.
    click(u"Button1"_s);
    QCOMPARE(control<QLabel>(u"Label2"_s)->text(), u"せいげん時間：0秒"_s);
    QCOMPARE(control<QLabel>(u"Label3"_s)->text(), u"のこり時間0秒"_s);
    click(u"Button2"_s);
    QCOMPARE(visibleMarks().size(), 5);

    boxes->records.clear();
    const QStringList problems = texts(multiplicandBoxes);
    click(u"Button3"_s);
    showsExactly(boxes->records, atOnceMore);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(form->drill().CorrectCount, 0);
    QCOMPARE(form->drill().GameRunning, 0);
    QVERIFY(visibleMarks().isEmpty());
    QCOMPARE(texts(multiplicandBoxes), problems);
    QVERIFY(control<QPushButton>(u"Button3"_s)->isVisible());
    QVERIFY(control<QPushButton>(u"Button4"_s)->isVisible());
    QVERIFY(!control<QPushButton>(u"Button2"_s)->isVisible());
}

// Run as a copy of this test program under another name: every box is titled after that name.
void GameFlowTest::titleFollowsTheProgramFileName()
{
    const QByteArray expected = qgetenv("EXPECTED_BOX_TITLE");
    if (!expected.isEmpty()) {
        openForm();
        QCOMPARE(boxes->records.size(), 1);
        QCOMPARE(boxes->records.constFirst().title, QString::fromUtf8(expected));
        return;
    }
    const QString copy = dir->filePath(u"GameFLOW.Copy.bin"_s);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"EXPECTED_BOX_TITLE"_s, u"Gameflow"_s);
    child.setProcessEnvironment(environment);
    child.start(copy, {u"titleFollowsTheProgramFileName"_s});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
}

void GameFlowTest::endingTheProgram_data()
{
    QTest::addColumn<bool>("byFinishButton");
    QTest::addColumn<QStringList>("lastMessages");
    QTest::newRow("finish button") << true << QStringList{u"かけ算は楽しいかい？"_s};
    QTest::newRow("window frame") << false << QStringList{};
}

// The whole program run: play a game, then end it; the run returns the exit code 0.
void GameFlowTest::endingTheProgram()
{
    QFETCH(bool, byFinishButton);
    QFETCH(QStringList, lastMessages);
    writeDataFile("60");
    QTimer::singleShot(0, this, [&] {
        TForm1 *window = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *drill = qobject_cast<TForm1 *>(widget))
                window = drill;
        }
        QVERIFY(window && window->isVisible());
        QTest::mouseClick(window->findChild<QPushButton *>(u"Button1"_s), Qt::LeftButton);
        QTest::mouseClick(window->findChild<QPushButton *>(u"Button2"_s), Qt::LeftButton);
        if (byFinishButton)
            QTest::mouseClick(window->findChild<QPushButton *>(u"Button4"_s), Qt::LeftButton);
        else
            window->close();
    });
    QCOMPARE(runDrill(), 0);
    QCOMPARE(boxes->texts().size(), 3 + lastMessages.size());
    QCOMPARE(boxes->texts().mid(3), lastMessages);
}

// The run ended with exit code 1 and one last-chance box, and no window was left.
void GameFlowTest::checkRunEndedBeforeTheWindow(const QString &message)
{
    QCOMPARE(runDrill(), 1);
    QCOMPARE(boxes->records.size(), 1);
    const BoxRecord &box = boxes->records.constFirst();
    QCOMPARE(box.title, u"アプリケーション エラー"_s);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QStringList{u"OK"_s});
    const QRegularExpression text(u"^FatalSoundErrorがモジュール tst_gameflow の [0-9A-F]{16} で発生しました。\n"_s
                                  + QRegularExpression::escape(message) + u"\\.$"_s);
    QVERIFY2(text.match(box.text).hasMatch(), qPrintable(box.text));
    QVERIFY(std::ranges::none_of(QApplication::topLevelWidgets(),
                                 [](QWidget *widget) { return qobject_cast<TForm1 *>(widget); }));
}

void GameFlowTest::windowThatCannotBeBuiltEndsTheRun()
{
    writeDataFile("60");
    unloadClips();
    const auto restore = qScopeGuard(reloadClips);
    checkRunEndedBeforeTheWindow(u"1 を作成できません"_s);
}

void GameFlowTest::soundLibraryThatCannotBeUsedEndsTheRun_data()
{
    QTest::addColumn<QString>("standIn"); // found first as libSDL2-2.0.so.0; empty for a text file
    QTest::newRow("not a library") << QString();
    QTest::newRow("a library without SDL's functions") << QStringLiteral(NOT_SDL_LIBRARY);
    QTest::newRow("an SDL 2 lacking one function the drill calls") << QStringLiteral(SDL_LACKING_CLOSE);
}

// The loader's search path is fixed when a process starts, so the drill runs in a child that
// finds the stand-in before the real library.
void GameFlowTest::soundLibraryThatCannotBeUsedEndsTheRun()
{
    QFETCH(QString, standIn);
    if (qEnvironmentVariableIsSet(childDirVariable)) {
        checkRunEndedBeforeTheWindow(u"libSDL2-2.0.so.0 を読み込めません"_s);
        return;
    }
    writeDataFile("60");
    QVERIFY(QDir().mkdir(u"lib"_s));
    const QString library = u"lib/libSDL2-2.0.so.0"_s;
    if (standIn.isEmpty()) {
        QFile text(library);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a library\n");
    } else {
        QVERIFY(QFile::copy(standIn, library));
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childDirVariable), QDir::currentPath());
    environment.insert(u"LD_LIBRARY_PATH"_s, QDir::current().absoluteFilePath(u"lib"_s));
    child.setProcessEnvironment(environment);
    passInChild(child, QCoreApplication::applicationFilePath());
}

void GameFlowTest::soundOpensForAWindowNeverPainted_data()
{
    QTest::addColumn<bool>("minimised"); // or never shown at all
    QTest::newRow("started minimised") << true;
    QTest::newRow("never painted") << false;
}

// The sound device opens a moment after the window's first paint; a window that is not painted
// (minimised, or held back by a compositor) must still get it.
void GameFlowTest::soundOpensForAWindowNeverPainted()
{
    QFETCH(bool, minimised);
    writeDataFile("60");
    form = std::make_unique<TForm1>();
    if (minimised)
        form->showMinimized();
    auto *output = control<SoundOutput>(u"DXSound1"_s);
    QTRY_COMPARE(output->state(), SoundOutput::State::Open);
}

// A logout or a plain kill sends SIGTERM; the sound library must not swallow it.
void GameFlowTest::terminationSignalEndsTheProgram()
{
    writeDataFile("60");
    QProcess drill;
    drill.start(QStringLiteral(KERUNOPI_PROGRAM), {});
    QVERIFY(drill.waitForStarted());
    // SDL has set itself up once its audio thread runs. A fixed wait would, on a busy machine,
    // send the signal before that and prove nothing.
    const QDir threads(u"/proc/%1/task"_s.arg(drill.processId()));
    const auto audioThreadRuns = [&] {
        for (const QString &thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile name(threads.filePath(thread + u"/comm"_s));
            if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("SDLAudioP"))
                return true;
        }
        return false;
    };
    QVERIFY2(QTest::qWaitFor(audioThreadRuns, 60000), "the drill's sound device did not open");
    QCOMPARE(drill.state(), QProcess::Running);
    drill.terminate();
    QVERIFY(drill.waitForFinished(30000));
    QCOMPARE(drill.exitStatus(), QProcess::CrashExit);
}

void GameFlowTest::noDisplaySaysSoInOneLine()
{
    QProcess drill;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        environment.remove(name);
    drill.setProcessEnvironment(environment);
    drill.start(QStringLiteral(KERUNOPI_PROGRAM), {});
    QVERIFY(drill.waitForFinished(30000));
    QCOMPARE(drill.exitCode(), 1);
    const QByteArray said = drill.readAllStandardError();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.contains("no display"), said.constData());
}

QTEST_MAIN(GameFlowTest)
#include "tst_gameflow.moc"
