// The floor the drill is measured against: a bare Qt Widgets window with the drill's widget
// count (20 line edits, 3 labels, 4 buttons, 10 picture labels, 5 progress bars) and a
// 1-second timer, nothing else. It shows the drill's first texts in the drill's two faces at
// its sizes (MotoyaLMaru, IPAPGothic), without font merging as the drill does: any window
// showing them pays for those faces, so they are not the drill's overhead.
//
//   floor                    shows the window until it is closed or killed
//   floor --cpu-seconds N    also reports its own CPU use and timer intervals over N seconds
//                            (after 1 s to settle) and quits: "cpu_percent=… ticks_ms=…"
#include "BenchMeasure.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
QFont face(const QString &family, int pixelSize, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int cpuSeconds = 0;
    const QStringList args = QApplication::arguments();
    if (const qsizetype at = args.indexOf(u"--cpu-seconds"_s); at >= 0 && at + 1 < args.size())
        cpuSeconds = args[at + 1].toInt();

    QWidget window;
    window.setWindowTitle(u"floor"_s);
    window.resize(776, 370);
    window.setFont(face(u"IPAPGothic"_s, 12, false));
    const QFont numbers = face(u"MotoyaLMaru"_s, 37, true);
    // Another face in its place would measure another floor.
    for (const QFont &font : {window.font(), numbers}) {
        if (QFontInfo(font).family() != font.family()) {
            std::fprintf(stderr, "floor: the face %s is not installed\n", qPrintable(font.family()));
            return 1;
        }
    }
    for (int i = 0; i < 20; ++i) {
        auto *edit = new QLineEdit(&window);
        edit->setFont(numbers);
        edit->setGeometry(8 + 38 * i, 56, 36, 45);
        if (i % 4 == 0)
            edit->setText(u"×"_s); // one sign box per column
    }
    for (const auto &[text, place] : {std::pair{u"ケルノピ"_s, QPoint(312, 16)},
                                      std::pair{u"せいげん時間："_s, QPoint(24, 296)},
                                      std::pair{u"のこり時間："_s, QPoint(56, 328)}}) {
        auto *label = new QLabel(text, &window);
        label->setFont(face(u"MotoyaLMaru"_s, 24, true));
        label->move(place);
    }
    // Captions, sizes and weights as the drill's; only the first shows before a game.
    struct Caption {
        QString text;
        int pixelSize;
        bool bold;
    };
    for (int i = 0; const Caption &caption : {Caption{u"はじめる"_s, 29, false}, Caption{u"できた！"_s, 27, true},
                                              Caption{u"もう一回"_s, 24, true}, Caption{u"おわる"_s, 24, true}}) {
        auto *button = new QPushButton(caption.text, &window);
        button->setFont(face(u"MotoyaLMaru"_s, caption.pixelSize, caption.bold));
        button->setGeometry(520 + 120 * (i % 2), 280 + 40 * (i / 2), 121, 41);
        button->setVisible(i++ == 0);
    }
    for (int i = 0; i < 10; ++i)
        (new QLabel(&window))->setGeometry(16 + 76 * i, 168, 33, 33);
    for (int i = 0; i < 5; ++i)
        (new QProgressBar(&window))->setGeometry(8 + 152 * i, 152, 145, 1);

    QTimer second;
    second.start(1000);
    window.show();
    if (cpuSeconds <= 0)
        return QApplication::exec();

    QElapsedTimer clock;
    clock.start();
    CpuMeter meter;
    QList<qint64> ticksNs;
    QObject::connect(&second, &QTimer::timeout, [&] { ticksNs << clock.nsecsElapsed(); });
    QTimer::singleShot(1000, [&] {
        ticksNs.clear();
        meter.start();
        QTimer::singleShot(cpuSeconds * 1000, [&] {
            std::printf("cpu_percent=%.4f ticks_ms=%s\n", meter.percentOfOneCore(),
                        qPrintable(intervalsMs(ticksNs)));
            QApplication::quit();
        });
    });
    return QApplication::exec();
}
