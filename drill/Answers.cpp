/*
 * Checks a typed answer by exact text against the product, and turns a right-answer count into a
 * clip name and score.
 */
#include "Answers.h"

#include <array>

using namespace Qt::StringLiterals;

bool isRightAnswer(const QString &typed, std::int32_t product)
{
    return typed == QString::number(product);
}

GameResult resultFor(std::int32_t correctCount)
{
    static const std::array<QString, 6> clips = {u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"4"_s, u"5"_s};
    // Five right gives clip "5" and 100 points; a count outside 0 to 5 makes at() throw.
    return {clips.at(static_cast<std::size_t>(correctCount)), correctCount * 20};
}
