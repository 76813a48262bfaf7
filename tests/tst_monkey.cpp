// Ten thousand random actions on the real window from a fixed seed: clicks on whatever button is
// shown, typing and pasting, ticks, the application going to the background and back, the window
// closed by its frame, and message boxes answered at random moments, with other actions while
// they are open. After every action the drill must still be consistent.
//
// KERUNOPI_MONKEY_SEED replays another run, KERUNOPI_MONKEY_ACTIONS makes it longer or shorter.
#include "TForm1.h"
#include "TickSource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <memory>
#include <optional>
#include <random>

using namespace Qt::StringLiterals;

// Input goes in through qt_handleMouseEvent and qt_handleKeyEvent (declared by Qt Test), the way
// the window system delivers it: modality applies, and the handler a click starts has run, or
// waits in its message box, when the call returns.

namespace {

constexpr std::uint32_t defaultSeed = 20261212;
constexpr int defaultActions = 10000;

const QStringList multiplicandBoxes{u"Edit1"_s, u"Edit6"_s, u"Edit10"_s, u"Edit14"_s, u"Edit18"_s};
const QStringList multiplierBoxes{u"Edit2"_s, u"Edit7"_s, u"Edit11"_s, u"Edit15"_s, u"Edit19"_s};
const QStringList answerBoxes{u"Edit3"_s, u"Edit8"_s, u"Edit12"_s, u"Edit16"_s, u"Edit20"_s};
const QStringList otherBoxes{u"Edit5"_s, u"Edit1"_s, u"Edit2"_s, u"Edit4"_s, u"Edit6"_s,
                             u"Edit7"_s, u"Edit9"_s, u"Edit10"_s, u"Edit11"_s, u"Edit13"_s,
                             u"Edit14"_s, u"Edit15"_s, u"Edit17"_s, u"Edit18"_s, u"Edit19"_s};

// What Data.txt holds for each new run of the program: short limits so that time runs out
// often, limits that never run out, and files that fail at start-up and at "もう一回".
const QList<std::optional<QByteArray>> dataFiles{
    "1", "2", "3\r\n", "5", "60", "0", "-5", "  +2", "2147483647", "-2147483648", "abc", "",
    std::nullopt};

// What a child types: mostly digits, some full-width digits and other characters.
const QString typedCharacters = u"0123456789012345678901234567890123456789０１２３４５６７８９- +ax秒"_s;

[[nodiscard]] int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

class Monkey : public QObject {
    Q_OBJECT
public:
    Monkey(std::uint32_t seed, int actionCount)
        : seed(seed)
        , actionCount(actionCount)
        , random(seed)
    {
        // The drill reads Data.txt from the current folder; each run of the program gets a new one.
        if (!dir.isValid() || !QDir::setCurrent(dir.path()))
            qFatal("monkey: no working folder");
    }

    // Runs the actions, then answers whatever box is still open; returns once nothing is.
    void run()
    {
        QEventLoop loop;
        connect(this, &Monkey::finished, &loop, &QEventLoop::quit);
        QTimer watchdog;
        connect(&watchdog, &QTimer::timeout, this, [this] {
            if (sinceStep.elapsed() > 20000)
                qFatal("monkey: no action for 20 s after action %d; %s", actions, qPrintable(replay()));
        });
        watchdog.start(1000);
        sinceStep.start();
        QTimer::singleShot(0, this, &Monkey::step);
        loop.exec();
        if (form)
            form->close();
        form.reset();
    }

    int actions = 0;
    int windows = 0;
    int boxesAnswered = 0;
    int checksInBoxes = 0;
    QString failure;

signals:
    void finished();

private:
    void step();
    void act();
    void openWindow();
    void checkInvariants();
    void fail(const QString &what);
    [[nodiscard]] QString replay() const;

    void clickOn(QWidget *widget);
    void key(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    void typeText();
    void typeRightAnswer();
    void paste();
    void activateIfInactive();
    [[nodiscard]] QMessageBox *openBox() const { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }
    [[nodiscard]] bool handlerInProgress() const { return QThread::currentThread()->loopLevel() > baseLoopLevel; }
    [[nodiscard]] int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); }
    template <typename T = QWidget> [[nodiscard]] T *control(const QString &name) const
    {
        return form->findChild<T *>(name);
    }
    [[nodiscard]] TickSource *tickSource() const { return form->findChild<TickSource *>(u"DXTimer1"_s); }
    void holdRealTicks() const
    {
        // Ticks come only from the monkey, so that a seed replays the same run.
        if (form)
            tickSource()->suspend();
    }
    void note(const QString &action)
    {
        recent << u"%1: %2"_s.arg(actions).arg(action);
        if (recent.size() > 15)
            recent.removeFirst();
    }

    const std::uint32_t seed;
    const int actionCount;
    std::mt19937 random;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    bool opening = false;
    int baseLoopLevel = -1;
    int timestamp = 0;
    QString label3BeforeAction;
    QStringList recent;
    QElapsedTimer sinceStep;
};

QString Monkey::replay() const
{
    return u"seed %1 (KERUNOPI_MONKEY_SEED=%1 replays it); the last actions:\n  %2"_s.arg(seed).arg(
        recent.join(u"\n  "_s));
}

void Monkey::fail(const QString &what)
{
    if (failure.isEmpty())
        failure = u"after action %1: %2\n%3"_s.arg(actions).arg(what, replay());
}

// One action, from whatever event loop is running: the test's own, or that of a message box
// that an earlier action opened. The next action is queued first, so that it runs inside any box
// this one opens.
void Monkey::step()
{
    sinceStep.start();
    if (baseLoopLevel < 0)
        baseLoopLevel = QThread::currentThread()->loopLevel();
    const bool acting = actions < actionCount && failure.isEmpty();
    if (!acting && !handlerInProgress() && !openBox()) {
        emit finished();
        return;
    }
    QTimer::singleShot(0, this, &Monkey::step);
    if (!acting) {
        // Winding down: answer the boxes still open, nothing else.
        if (QMessageBox *box = openBox())
            clickOn(box->buttons().constFirst());
        return;
    }
    ++actions;
    if (!handlerInProgress() && form)
        label3BeforeAction = control<QLabel>(u"Label3"_s)->text();
    act();
    holdRealTicks();
    checkInvariants();
}

void Monkey::act()
{
    QMessageBox *box = openBox();
    // A new run of the program once the last one has ended, but never inside one of its handlers.
    if (!handlerInProgress() && !opening && (!form || !form->isVisible())) {
        openWindow();
        return;
    }
    if (box && below(3) == 0) {
        note(u"answer \"%1\""_s.arg(box->text().left(40)));
        ++boxesAnswered;
        clickOn(box->buttons().constFirst());
        return;
    }
    const int choice = below(1000);
    if (!form) {
        // The window is still being created (an error box from start-up is open).
        note(u"wait for the window"_s);
        return;
    }
    if (choice < 250) {
        QList<QPushButton *> shown;
        // "おわる" ends this run of the program, so it comes up a quarter as often as "もう一回".
        for (const QString &name : {u"Button1"_s, u"Button2"_s, u"Button3"_s, u"Button3"_s,
                                    u"Button3"_s, u"Button3"_s, u"Button4"_s}) {
            auto *button = control<QPushButton>(name);
            if (!button->isHidden())
                shown << button;
        }
        if (shown.isEmpty())
            return;
        QPushButton *button = shown[below(int(shown.size()))];
        note(u"click %1%2"_s.arg(button->objectName(), box ? u" (a box is open)"_s : QString()));
        clickOn(button);
    } else if (choice < 370) {
        const QString &name = below(5) ? answerBoxes[below(5)] : otherBoxes[below(int(otherBoxes.size()))];
        note(u"click %1"_s.arg(name));
        clickOn(control(name));
    } else if (choice < 520) {
        typeText();
    } else if (choice < 600) {
        typeRightAnswer();
    } else if (choice < 640) {
        paste();
    } else if (choice < 880) {
        note(u"tick"_s);
        emit tickSource()->timer();
    } else if (choice < 970) {
        const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        note(active ? u"switch to another program"_s : u"switch back"_s);
        QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
            active ? Qt::ApplicationInactive : Qt::ApplicationActive);
    } else if (choice < 973) {
        note(u"close the window by its frame"_s);
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(form->windowHandle());
    } else {
        note(u"select all and delete"_s);
        activateIfInactive();
        key(Qt::Key_A, Qt::ControlModifier, QString());
        key(Qt::Key_Backspace, Qt::NoModifier, QString());
    }
}

void Monkey::openWindow()
{
    const std::optional<QByteArray> &content = dataFiles[below(int(dataFiles.size()))];
    QFile::remove(u"Data.txt"_s);
    if (content) {
        QFile file(u"Data.txt"_s);
        if (!file.open(QIODevice::WriteOnly) || file.write(*content) != content->size())
            fail(u"could not write Data.txt"_s);
    }
    note(u"start the program with Data.txt %1"_s.arg(content ? u"'%1'"_s.arg(QString::fromLatin1(*content)) : u"missing"_s));
    form.reset();
    opening = true;
    auto window = std::make_unique<TForm1>();
    opening = false;
    window->show();
    form = std::move(window);
    ++windows;
}

void Monkey::clickOn(QWidget *widget)
{
    activateIfInactive();
    const QPointer<QWindow> window = widget->window()->windowHandle();
    if (!window)
        return;
    const QPointF local = widget->mapTo(widget->window(), widget->rect().center());
    const QPointF global = window->mapToGlobal(local.toPoint());
    // Far apart in time, so that no two clicks make a double click.
    timestamp += 1000;
    qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                        Qt::NoModifier, timestamp);
    if (!window)
        return;
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                        Qt::NoModifier, ++timestamp);
}

// Keys go where a keyboard's go: to the window that has the focus, a message box when one is open.
void Monkey::key(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window && form)
        window = form->windowHandle();
    if (!window)
        return;
    const QPointer<QWindow> target(window);
    qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
    if (target)
        qt_handleKeyEvent(target, QEvent::KeyRelease, key, modifiers, text);
}

// A child who knows the answer: reads the problem off the screen and types its product.
void Monkey::typeRightAnswer()
{
    const int column = below(5);
    const int product = control<QLineEdit>(multiplicandBoxes[column])->text().toInt()
                        * control<QLineEdit>(multiplierBoxes[column])->text().toInt();
    note(u"click %1 and type %2"_s.arg(answerBoxes[column]).arg(product));
    clickOn(control(answerBoxes[column]));
    key(Qt::Key_A, Qt::ControlModifier, QString());
    for (const QChar c : QString::number(product))
        key(c.unicode(), Qt::NoModifier, QString(c));
}

void Monkey::typeText()
{
    activateIfInactive();
    // Now and then a key that moves the focus, ends a box, or deletes.
    static const QList<std::pair<int, QString>> specialKeys{
        {Qt::Key_Backspace, QString()}, {Qt::Key_Tab, u"\t"_s}, {Qt::Key_Return, u"\r"_s},
        {Qt::Key_Escape, QString()}, {Qt::Key_Space, u" "_s}, {Qt::Key_Left, QString()}};
    if (below(6) == 0) {
        const auto &[code, text] = specialKeys[below(int(specialKeys.size()))];
        note(u"key %1"_s.arg(code, 0, 16));
        key(code, Qt::NoModifier, text);
        return;
    }
    QString text;
    for (int i = 1 + below(5); i > 0; --i)
        text += typedCharacters[below(int(typedCharacters.size()))];
    note(u"type \"%1\""_s.arg(text));
    for (const QChar c : std::as_const(text)) {
        const int code = c.unicode() < 0x80 ? QChar(c).toUpper().unicode() : int(Qt::Key_unknown);
        key(code, Qt::NoModifier, QString(c));
    }
}

// Mostly a few characters, sometimes thousands, rarely a hundred thousand.
void Monkey::paste()
{
    const int roll = below(100);
    const int length = roll < 90 ? 1 + below(30) : roll < 99 ? 1000 + below(9000) : 100000;
    QString text(length, Qt::Uninitialized);
    for (QChar &c : text)
        c = typedCharacters[below(int(typedCharacters.size()))];
    note(u"paste %1 characters"_s.arg(length));
    QGuiApplication::clipboard()->setText(text);
    activateIfInactive();
    key(Qt::Key_V, Qt::ControlModifier, QString());
}

// A click or a key press on the drill brings it back to the front first, as on a desktop.
void Monkey::activateIfInactive()
{
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
            Qt::ApplicationActive);
}

void Monkey::checkInvariants()
{
    if (!form)
        return;
    const DrillState &drill = form->drill();
    if (drill.CorrectCount < 0 || drill.CorrectCount > 5)
        fail(u"CorrectCount is %1"_s.arg(drill.CorrectCount));

    bool anyMark = false;
    for (int column = 1; column <= 5; ++column) {
        const bool right = !control(u"Image%1"_s.arg(2 * column - 1))->isHidden();
        const bool wrong = !control(u"Image%1"_s.arg(2 * column))->isHidden();
        if (right && wrong)
            fail(u"both marks shown in column %1"_s.arg(column));
        anyMark = anyMark || right || wrong;
    }

    // "もう一回" takes the new limit into TimeLeft before its start messages and shows it only
    // when the game opens: until then, while the follow-up buttons are still shown, Label3 keeps
    // the last game's time. At any other moment it shows TimeLeft.
    static const QRegularExpression number(u"^のこり時間：?(-?[0-9]+)秒$"_s);
    const QString label3 = control<QLabel>(u"Label3"_s)->text();
    const bool onceMoreOpening = handlerInProgress() && drill.GameRunning == 0
                                 && !control(u"Button3"_s)->isHidden() && label3 == label3BeforeAction;
    const QRegularExpressionMatch shown = number.match(label3);
    if (shown.hasMatch() && !onceMoreOpening && shown.captured(1) != QString::number(drill.TimeLeft))
        fail(u"Label3 reads \"%1\" but TimeLeft is %2"_s.arg(label3).arg(drill.TimeLeft));

    if (handlerInProgress()) {
        ++checksInBoxes;
        return;
    }
    const bool ready = !control(u"Button1"_s)->isHidden();
    const bool timing = !control(u"Button2"_s)->isHidden();
    const bool again = !control(u"Button3"_s)->isHidden();
    const bool finish = !control(u"Button4"_s)->isHidden();
    if (again != finish || int(ready) + int(timing) + int(again) != 1)
        fail(u"buttons shown: 1 %1, 2 %2, 3 %3, 4 %4"_s.arg(ready).arg(timing).arg(again).arg(finish));
    if ((drill.GameRunning == 1) != timing)
        fail(u"GameRunning is %1 while the done button is %2"_s.arg(drill.GameRunning).arg(timing ? u"shown"_s : u"hidden"_s));
    if (anyMark && !again)
        fail(u"marks shown outside the results"_s);
}

class MonkeyTest : public QObject {
    Q_OBJECT
private slots:
    void randomActionsKeepTheDrillConsistent();
};

void MonkeyTest::randomActionsKeepTheDrillConsistent()
{
    const auto seed = std::uint32_t(envInt("KERUNOPI_MONKEY_SEED", int(defaultSeed)));
    const int actionCount = envInt("KERUNOPI_MONKEY_ACTIONS", defaultActions);
    const QString startDir = QDir::currentPath();
    QElapsedTimer clock;
    clock.start();
    Monkey monkey(seed, actionCount);
    monkey.run();
    QDir::setCurrent(startDir);
    qInfo("seed %u: %d actions, %d runs of the program, %d boxes answered at random, %d checks inside boxes, %.1f s",
          seed, monkey.actions, monkey.windows, monkey.boxesAnswered, monkey.checksInBoxes,
          double(clock.elapsed()) / 1000);
    QVERIFY2(monkey.failure.isEmpty(), qPrintable(monkey.failure));
    QCOMPARE(monkey.actions, actionCount);
}

QTEST_MAIN(MonkeyTest)
#include "tst_monkey.moc"
