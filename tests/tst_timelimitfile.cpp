/*
 * Checks how the drill reads its time limit from Data.txt in the working directory. `init` gives
 * each case a fresh temporary directory, and `prepare` lays out the file as the row's `FileSetup`
 * asks. `readTimeLimit(loadTimeLimitFile(...))` then either returns a limit or throws a
 * `DrillError`, whose message is compared. A null expected message marks a row that must succeed.
 * `splitsLines` checks `splitLines` on its own, for line ends and NULs.
 */
#include "DrillError.h"
#include "TimeLimitFile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// How Data.txt is laid out in the test's working directory before it is read.
enum class FileSetup { Bytes, Missing, Directory, Fifo, LinkToDevNull, Unreadable, OverCap };
// Registers the enum with the meta-type system, which `QTest::addColumn` needs to use it as a data
// column.
Q_DECLARE_METATYPE(FileSetup)

namespace {

const QString FileName = u"Data.txt"_s;
const QString CannotOpen = u"ファイル Data.txt は開けません"_s;
const QString NoLine = u"リストのインデックスが範囲を超えています (0)"_s;

// Literal bytes, embedded NULs included.
template <std::size_t N>
[[nodiscard]] QByteArray raw(const char (&text)[N])
{
    // `N - 1` drops the literal's terminating NUL while keeping embedded ones, so
    // `raw("60\0garbage")` is 10 bytes; building from a plain `const char *` would stop at the
    // first NUL.
    return QByteArray(text, qsizetype(N - 1));
}

[[nodiscard]] QString notInteger(const QString &quoted)
{
    return u"'"_s + quoted + u"' は整数ではありません"_s;
}

[[nodiscard]] QString fromShiftJis(const QByteArray &bytes)
{
    // Builds the expected text for lines that are not plain ASCII, such as the byte-order mark
    // row, where the three mark bytes are decoded with the line rather than stripped.
    QStringDecoder decoder("Shift_JIS");
    return decoder(bytes);
}

void addLimit(const char *tag, const QByteArray &bytes, std::int32_t limit)
{
    // A null `QString` marks success; `notInteger(QString())` is empty but not null, so it still
    // counts as an expected error.
    QTest::newRow(tag) << FileSetup::Bytes << bytes << limit << QString();
}

void addError(const char *tag, FileSetup setup, const QByteArray &bytes, const QString &message)
{
    // The limit column is ignored on error rows, so 0 only fills the slot.
    QTest::newRow(tag) << setup << bytes << std::int32_t{0} << message;
}

// A one-line file whose ASCII line is no integer; the message quotes it unchanged.
void addNotInteger(const char *tag, const QByteArray &line)
{
    // For ASCII bytes Latin-1 gives the same characters, so the quoted text matches the line byte
    // for byte.
    addError(tag, FileSetup::Bytes, line, notInteger(QString::fromLatin1(line)));
}

} // namespace

class TimeLimitFileTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsLimitFromFile_data();
    void readsLimitFromFile();
    void splitsLines_data();
    void splitsLines();

private:
    void prepare(FileSetup setup, const QByteArray &bytes);

    // Held by pointer so each case's directory is made in `init` and removed in `cleanup`, rather
    // than living as long as the test object.
    std::unique_ptr<QTemporaryDir> workDir;
    QString previousDir;
};

// The program reads "Data.txt" from its working directory, so each case gets a fresh one.
void TimeLimitFileTest::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir->path()));
}

void TimeLimitFileTest::cleanup()
{
    // The old working directory is restored before the temporary one is deleted, so the directory
    // being removed is no longer current.
    QDir::setCurrent(previousDir);
    workDir.reset();
}

void TimeLimitFileTest::prepare(FileSetup setup, const QByteArray &bytes)
{
    QFile file(FileName);
    switch (setup) {
    case FileSetup::Missing:
        return;
    case FileSetup::Bytes:
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        return;
    case FileSetup::Directory:
        QVERIFY(QDir().mkdir(FileName));
        return;
    case FileSetup::Fifo:
        // No writer ever comes: a blocking open would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(FileName).constData(), 0600), 0);
        return;
    case FileSetup::LinkToDevNull:
        // Reading the device would give an empty file and the wrong message.
        QVERIFY(QFile::link(u"/dev/null"_s, FileName));
        return;
    case FileSetup::Unreadable:
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("60");
        file.close();
        // With no permissions left the file cannot be opened for reading, except by root, which
        // `readsLimitFromFile` skips.
        QVERIFY(file.setPermissions(QFileDevice::Permissions()));
        return;
    case FileSetup::OverCap:
        // Sparse, so it costs no disk; its zero bytes would read as a file with no line.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 256 × 1024 × 1024 + 1 = 268435457 bytes, one byte past 256 MiB, expected to be refused
        // with `CannotOpen`.
        QVERIFY(file.resize(qint64{256} * 1024 * 1024 + 1));
        return;
    }
}

void TimeLimitFileTest::readsLimitFromFile_data()
{
    QTest::addColumn<FileSetup>("setup");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::int32_t>("expectedLimit");
    QTest::addColumn<QString>("expectedMessage");

    addLimit("decimal", "60", 60);
    addLimit("leading spaces", "   60", 60);
    addLimit("plus sign", "+60", 60);
    addLimit("minus sign", "-60", -60);
    addLimit("spaces before plus", "  +60", 60);
    addLimit("spaces before minus", "  -5", -5);
    addLimit("zero", "0", 0);
    addLimit("double zero", "00", 0);
    addLimit("minus zero", "-0", 0);
    addLimit("int32 max", "2147483647", 2147483647);
    addLimit("int32 min", "-2147483648", INT32_MIN);
    addLimit("decimal leading zeros", "0000000000002147483647", 2147483647);
    addNotInteger("int32 max + 1", "2147483648");
    addNotInteger("int32 min - 1", "-2147483649");

    addLimit("dollar hex", "$3C", 60);
    addLimit("x hex", "x3C", 60);
    addLimit("X hex", "X3c", 60);
    addLimit("0x hex", "0x3C", 60);
    addLimit("0X hex", "0X3C", 60);
    addLimit("lower hex digits", "$abcdef", 0xABCDEF);
    addLimit("upper hex digits", "$ABCDEF", 0xABCDEF);
    addLimit("spaces before hex", "  $3C", 60);
    // Hex is taken as 32 raw bits, so all ones gives -1 and a set top bit gives `INT32_MIN`;
    // leading zeros are allowed, but a 33rd significant bit (`$100000000`) is not an integer.
    addLimit("hex all ones is -1", "$FFFFFFFF", -1);
    addLimit("hex top bit is int32 min", "$80000000", INT32_MIN);
    addLimit("hex int32 max", "$7FFFFFFF", 2147483647);
    addLimit("hex leading zeros", "$00000000FFFFFFFF", -1);
    addNotInteger("hex over 32 bits", "$100000000");
    addNotInteger("minus before hex", "-$3C");
    addNotInteger("plus before hex", "+$3C");
    addNotInteger("0x without digits", "0x");
    addNotInteger("dollar without digits", "$");
    addNotInteger("x without digits", "x");
    addNotInteger("non-hex digit", "$3G");
    addNotInteger("hex digits without marker", "3C");

    addNotInteger("sign alone", "+");
    addNotInteger("minus alone", "-");
    addNotInteger("space after sign", "- 5");
    addNotInteger("space inside", "6 0");
    addNotInteger("trailing space", "60 ");
    addNotInteger("tab before digits", "\t60");
    addNotInteger("only spaces", "   ");
    // The CR LF ends the first line at once, so the message quotes an empty line and the 60 on the
    // second line is never read.
    addError("empty first line", FileSetup::Bytes, "\r\n60", notInteger(QString()));
    addError("trailing kanji in Shift-JIS", FileSetup::Bytes, "60\x95\x62", notInteger(u"60秒"_s));
    const QByteArray bomLine = raw("\xEF\xBB\xBF" "60");
    addError("UTF-8 byte-order mark", FileSetup::Bytes, bomLine, notInteger(fromShiftJis(bomLine)));

    addLimit("CR LF", "60\r\nabc", 60);
    addLimit("lone LF", "60\nabc", 60);
    addLimit("lone CR", "60\rabc", 60);
    addLimit("extra lines of anything", raw("60\r\n$$$\n\xFF\xFE\x81\r\n\r\n"), 60);
    addLimit("NUL after the number", raw("60\0garbage"), 60);
    addError("NUL as first byte", FileSetup::Bytes, raw("\0" "60"), NoLine);

    // Long lines are cut by characters, not bytes.
    addError("300 characters cut to 200", FileSetup::Bytes, QByteArray(300, '7'),
             notInteger(QString(200, u'7') + u'…'));
    // Exactly 200 characters are quoted whole with no ellipsis, so cutting only starts above 200.
    addNotInteger("200 characters kept whole", QByteArray(200, '7'));
    addError("300 kanji cut to 200", FileSetup::Bytes, QByteArray("\x95\x62").repeated(300),
             notInteger(QString(200, u'秒') + u'…'));

    addError("missing file", FileSetup::Missing, {}, CannotOpen);
    addError("empty file", FileSetup::Bytes, {}, NoLine);
    addError("directory", FileSetup::Directory, {}, CannotOpen);
    addError("FIFO without writer", FileSetup::Fifo, {}, CannotOpen);
    addError("link to a device", FileSetup::LinkToDevNull, {}, CannotOpen);
    addError("unreadable file", FileSetup::Unreadable, {}, CannotOpen);
    addError("over 256 MiB", FileSetup::OverCap, {}, CannotOpen);
}

void TimeLimitFileTest::readsLimitFromFile()
{
    QFETCH(FileSetup, setup);
    QFETCH(QByteArray, bytes);
    QFETCH(std::int32_t, expectedLimit);
    QFETCH(QString, expectedMessage);

    // Permissions do not stop root, so the `Unreadable` row would open and read 60.
    if (setup == FileSetup::Unreadable && ::geteuid() == 0)
        QSKIP("root reads a file without read permission");
    prepare(setup, bytes);
    // A failing `QVERIFY` in `prepare` only returns from `prepare`, so the test checks for failure
    // here before reading.
    if (QTest::currentTestFailed())
        return;
    try {
        // Reaching this point on a row that expects an error fails, showing the value that was
        // read.
        const std::int32_t limit = readTimeLimit(loadTimeLimitFile(FileName));
        QVERIFY2(expectedMessage.isNull(),
                 qPrintable(u"read %1, expected: %2"_s.arg(limit).arg(expectedMessage)));
        QCOMPARE(limit, expectedLimit);
    } catch (const DrillError &error) {
        // On a success row this compares against a null string, so any thrown error fails the row.
        QCOMPARE(error.message(), expectedMessage);
    }
}

void TimeLimitFileTest::splitsLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("expected");

    // Empty text yields no lines at all, not one empty line.
    QTest::newRow("empty text") << QByteArray() << QByteArrayList{};
    QTest::newRow("one line without end") << raw("a") << QByteArrayList{"a"};
    QTest::newRow("LF alone") << raw("\n") << QByteArrayList{""};
    QTest::newRow("CR LF alone") << raw("\r\n") << QByteArrayList{""};
    QTest::newRow("CR alone") << raw("\r") << QByteArrayList{""};
    QTest::newRow("line end not counted twice") << raw("a\nb\n") << QByteArrayList{"a", "b"};
    QTest::newRow("CR LF joins") << raw("a\r\nb") << QByteArrayList{"a", "b"};
    // Each lone CR ends a line, and only a CR directly followed by LF counts as one end; so
    // `a\r\rb` and `a\r\r\nb` both give an empty middle line.
    QTest::newRow("CR CR") << raw("a\r\rb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("LF CR is two ends") << raw("a\n\rb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("CR CR LF") << raw("a\r\r\nb") << QByteArrayList{"a", "", "b"};
    // Everything from the first NUL on is dropped, including any line ends after it.
    QTest::newRow("text ends at NUL") << raw("a\nb\0c\nd") << QByteArrayList{"a", "b"};
    QTest::newRow("NUL first") << raw("\0a\n") << QByteArrayList{};
    QTest::newRow("byte-order mark stays")
        << raw("\xEF\xBB\xBF" "60\n") << QByteArrayList{raw("\xEF\xBB\xBF" "60")};
}

void TimeLimitFileTest::splitsLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, expected);

    QCOMPARE(::splitLines(text), expected);
}

QTEST_GUILESS_MAIN(TimeLimitFileTest)
#include "tst_timelimitfile.moc"
