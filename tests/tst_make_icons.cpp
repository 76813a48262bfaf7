// The icon tool run as the build runs it, on small XPMs written here: the menu icons must be
// the window icon's pixels, enlarged block for block, transparency kept.

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// 4x4 with four colours and a transparent corner, so a smoothing or off-by-one scale shows.
const QByteArray Checker = R"(/* XPM */
static char *checker[] = {
"4 4 4 1",
"  c None",
"r c #FF0000",
"g c #00FF00",
"b c #0000FF",
" rgb",
"rgbr",
"gbrg",
"brg ",
};
)";

const QByteArray Wide = R"(/* XPM */
static char *wide[] = {
"2 1 1 1",
"r c #FF0000",
"rr",
};
)";

} // namespace

class TestMakeIcons : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    // Returns the full path of the written file, or an empty path when it cannot be opened or is
    // written short.
    [[nodiscard]] QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return file.fileName();
    }

    // Starts the tool whose path the build passes in MAKE_ICONS with a source and one or more
    // SIZE=PATH arguments, and returns its exit code.
    [[nodiscard]] static int run(const QStringList &arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral(MAKE_ICONS), arguments);
        // A run that outlasts 30 s or crashes returns -1, so the callers' checks for a code above
        // zero do not count it as a refusal.
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
            return -1;
        return tool.exitCode();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
    }

    void enlargesEachPixelToABlock_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("same size") << 4;
        QTest::newRow("twice") << 8;
        QTest::newRow("eight times") << 32;
    }

    void enlargesEachPixelToABlock()
    {
        QFETCH(int, size);
        const QString source = write(u"checker.xpm"_s, Checker);
        const QString target = dir.filePath(QStringLiteral("out-%1.png").arg(size));
        QCOMPARE(run({source, QStringLiteral("%1=%2").arg(size).arg(target)}), 0);

        QImageReader reader(target);
        // The format is judged from the bytes, not from the .png suffix.
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage original(source);
        QCOMPARE(original.size(), QSize(4, 4));
        const QImage scaled = reader.read();
        QCOMPARE(scaled.size(), QSize(size, size));
        // Each source pixel becomes a factor-by-factor block: at size 8 the factor is 2, so output
        // pixel (5,3) must equal source pixel (2,1).
        const int factor = size / 4;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // pixel() returns ARGB, so a change in alpha counts as a mismatch here too.
                if (scaled.pixel(x, y) != original.pixel(x / factor, y / factor))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, source %4")
                                         .arg(x).arg(y)
                                         .arg(scaled.pixel(x, y), 8, 16, QChar(u'0'))
                                         .arg(original.pixel(x / factor, y / factor), 8, 16, QChar(u'0'))));
            }
        }
        // Source pixel (0,0) is the "None" colour, so the enlarged corner must be fully
        // transparent, not merely match.
        QCOMPARE(qAlpha(scaled.pixel(0, 0)), 0);
    }

    void writesEverySizeAskedFor()
    {
        const QString source = write(u"checker.xpm"_s, Checker);
        const QString small = dir.filePath(u"many-4.png"_s);
        const QString large = dir.filePath(u"many-16.png"_s);
        // One run with two SIZE=PATH arguments must write both files.
        QCOMPARE(run({source, u"4="_s + small, u"16="_s + large}), 0);
        QCOMPARE(QImage(small).size(), QSize(4, 4));
        QCOMPARE(QImage(large).size(), QSize(16, 16));
    }

    // Every refusal is an error exit with no picture written, so the build stops there.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("xpm");
        QTest::addColumn<QString>("request");
        // 6 is not a whole multiple of the 4-pixel source.
        QTest::newRow("size no whole multiple") << Checker << u"6=%1"_s;
        QTest::newRow("not square") << Wide << u"4=%1"_s;
        QTest::newRow("not a picture") << QByteArray("hello\n") << u"4=%1"_s;
        // This row and the two after it give an empty, a non-numeric and a zero size.
        QTest::newRow("no size") << Checker << u"=%1"_s;
        QTest::newRow("size not a number") << Checker << u"big=%1"_s;
        QTest::newRow("zero size") << Checker << u"0=%1"_s;
        QTest::newRow("no output name") << Checker << u"8="_s;
        // The nowhere subfolder is never created inside the temporary folder.
        QTest::newRow("output folder missing") << Checker << u"8=%1/nowhere/x.png"_s;
    }

    void refuses()
    {
        QFETCH(QByteArray, xpm);
        QFETCH(QString, request);
        const QString source = write(u"input.xpm"_s, xpm);
        // Each row writes to a file named after its data tag, with spaces turned to dashes ("zero
        // size" gives zero-size.png), so one row's output cannot satisfy another's check.
        const QString target = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') + u".png"_s);
        // The "no output name" row has no %1 and is passed unchanged.
        const QString argument = request.contains(u"%1"_s) ? request.arg(target) : request;
        const int code = run({source, argument});
        // A positive code rules out both success (0) and a timeout or crash (-1).
        QVERIFY2(code > 0, qPrintable(QStringLiteral("exit code %1").arg(code)));
        QVERIFY(!QFile::exists(target));
    }

    void refusesMissingSource()
    {
        const QString target = dir.filePath(u"missing.png"_s);
        // no-such.xpm is never written into the folder.
        QVERIFY(run({dir.filePath(u"no-such.xpm"_s), u"8="_s + target}) > 0);
        QVERIFY(!QFile::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestMakeIcons)
#include "tst_make_icons.moc"
