// What the drill does: the handlers and their helpers. The controls they use are laid out in
// TForm1Description.cpp.
#include "TForm1.h"

#include "Answers.h"
#include "Countdown.h"
#include "MessageBoxes.h"
#include "Problems.h"
#include "SoundOutput.h"
#include "TickSource.h"
#include "TimeLimitFile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

const QString timeLimitFileName = u"Data.txt"_s;

} // namespace

// loadDescription must come first: guarded uses DXTimer1, which it creates. Errors from
// loadDescription itself are not caught here and escape the constructor.
TForm1::TForm1(QWidget *parent, DrawBelow draw)
    : QWidget(parent)
    , draw(std::move(draw))
{
    loadDescription();
    guarded(&TForm1::FormCreate);
}

TForm1::~TForm1()
{
    guarded(&TForm1::FormDestroy);
    // The clips go before the device they play on.
    delete DXWaveList1;
    delete DXSound1;
}

// Hiding the focused button would pass the focus on to the next control; instead it falls
// back to the window, and the first Tab starts again at column 1.
void TForm1::hideButton(QPushButton *button)
{
    if (focusWidget() == button)
        setFocus();
    button->hide();
}

void TForm1::guarded(void (TForm1::*handler)())
{
    // Only std::exception is caught; anything else passes on to the caller.
    try {
        (this->*handler)();
    } catch (const std::exception &error) {
        // The countdown stands still while the error is on screen.
        DXTimer1->suspend();
        showErrorBox(QString::fromUtf8(error.what()));
        DXTimer1->resume();
    }
}

void TForm1::FormCreate()
{
    seedRandomFromClock();
    // The list is created before loading. If the load throws, it stays engaged but
    // default-constructed, so Button3Click's dereference still finds a value.
    state.TimeLimitList.emplace();
    *state.TimeLimitList = loadTimeLimitFile(timeLimitFileName);
    state.TimeLeft = readTimeLimit(*state.TimeLimitList);
}

void TForm1::FormDestroy()
{
    state.TimeLimitList.reset();
}

void TForm1::QuestionCreate()
{
    // Column k shows slot k of the problems just drawn.
    state.Slots = drawProblems(draw);
    for (std::size_t k = 0; k < columns.size(); ++k)
        columns[k].multiplicand->setText(QString::number(state.Slots[k].Multiplicand));
    for (std::size_t k = 0; k < columns.size(); ++k)
        columns[k].multiplier->setText(QString::number(state.Slots[k].Multiplier));
}

void TForm1::StartMessageShow()
{
    // Each box blocks until it is closed, so the problems are drawn only after both boxes have
    // been dismissed.
    ShowMessage(u"よーい……"_s);
    ShowMessage(u"はじめ！"_s);
}

void TForm1::GameStart()
{
    // The value 1 is what DXTimer1Timer checks before it counts down.
    state.GameRunning = 1;
    hideButton(Button1);
    Button2->show();
    for (const ProblemColumn &column : columns)
        column.answer->setReadOnly(false);
    setLabelText(Label2, u"せいげん時間："_s + QString::number(state.TimeLeft) + u"秒"_s);
    setLabelText(Label3, u"のこり時間"_s + QString::number(state.TimeLeft) + u"秒"_s);
}

void TForm1::Button1Click()
{
    StartMessageShow();
    QuestionCreate();
    state.GameRunning = 1;
    GameStart();
}

void TForm1::Button3Click()
{
    state.CorrectCount = 0;
    ImageDelete();
    state.TimeLeft = readTimeLimit(*state.TimeLimitList);
    // This is 0 while the start messages are up, so ticks handled in their event loops do not
    // count the new time down.
    state.GameRunning = 0;
    StartMessageShow();
    QuestionCreate();
    GameStart();
    // These are hidden after GameStart, which has already hidden Button1 and shown Button2.
    hideButton(Button3);
    hideButton(Button4);
    for (const ProblemColumn &column : columns)
        column.answer->clear();
}

void TForm1::ImageDelete()
{
    for (const ProblemColumn &column : columns) {
        column.rightMark->hide();
        column.wrongMark->hide();
        // This clears the right or wrong word that AnswerCheck gave each answer box.
        column.answer->setAccessibleDescription({});
    }
}

void TForm1::Button4Click()
{
    ShowMessage(u"かけ算は楽しいかい？"_s);
    close();
}

void TForm1::DXTimer1Timer()
{
    // Ticks that come between rounds are ignored.
    if (state.GameRunning != 1)
        return;
    state.TimeLeft = oneSecondLess(state.TimeLeft);
    setLabelText(Label3, u"のこり時間："_s + QString::number(state.TimeLeft) + u"秒"_s);
    if (state.TimeLeft == 0) {
        // Cleared before the box is shown, so ticks during it neither count again nor call
        // AnswerCheck a second time.
        state.GameRunning = 0;
        ShowMessage(u"じかんぎれ"_s);
        AnswerCheck();
    }
}

void TForm1::Button2Click()
{
    AnswerCheck();
}

void TForm1::AnswerCheck()
{
    // This stops the countdown when Button2 ends the round early, too.
    state.GameRunning = 0;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (isRightAnswer(columns[k].answer->text(), state.Slots[k].Product)) {
            // The count grows across every column and is reset only by Button3Click; four right
            // answers give resultFor(4).
            ++state.CorrectCount;
            columns[k].rightMark->show();
            columns[k].answer->setAccessibleDescription(rightWord);
        } else {
            columns[k].wrongMark->show();
            columns[k].answer->setAccessibleDescription(wrongWord);
        }
    }
    const GameResult result = resultFor(state.CorrectCount);
    // play returns at once, so the clip sounds while the score box is up.
    DXWaveList1->play(result.clip);
    ShowMessage(QString::number(result.score) + u"点でした。"_s);
    hideButton(Button2);
    Button3->show();
    Button4->show();
}
