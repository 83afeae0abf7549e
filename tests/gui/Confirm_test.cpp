// The file-exists question: each answer, the countdown and its default, "All", and a
// close without a button. Ticks are one millisecond; the tests wait on the signals.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/dialogs/confirm.h"

using namespace corvane;

namespace {

constexpr int kWaitMs = 5000;
constexpr int kNoTickMs = 3600 * 1000;

struct ConfirmFixture : ::testing::Test {
    TfrmConfirm dialog;
    QSignalSpy finished{&dialog, &QDialog::finished};
    QTimer* timer = dialog.findChild<QTimer*>(QStringLiteral("Timer1"));

    QPushButton* Button(const char* name) {
        return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QString Text(const char* name) { return dialog.findChild<QLabel*>(QString::fromLatin1(name))->text(); }

    // Shows the question without waiting for the answer, as the tests drive it.
    void Ask(std::int64_t existing, std::int64_t source, int tickMs = kNoTickMs) {
        dialog.SetTickInterval(tickMs);
        dialog.Fill(QStringLiteral("report.pdf"), existing, source);
        dialog.open();
        ASSERT_TRUE(dialog.isVisible());
    }
    int Answer() {
        if (finished.isEmpty() && !finished.wait(kWaitMs)) return -1;
        return finished.takeFirst().at(0).toInt();
    }
};

TEST_F(ConfirmFixture, EachButtonAnswersWithItsTag) {
    const struct {
        const char* button;
        int tag;
    } kCases[] = {
        {"Button1", ctResume}, {"Button2", ctOverwrite}, {"Button3", ctSkip}, {"Button4", ctCancelAll}};
    for (const auto& c : kCases) {
        Ask(10, 20);
        QTest::mouseClick(Button(c.button), Qt::LeftButton);
        EXPECT_EQ(Answer(), c.tag) << c.button;
        EXPECT_EQ(dialog.Tag(), c.tag) << c.button;
        EXPECT_FALSE(dialog.isVisible()) << c.button;
    }
}

TEST_F(ConfirmFixture, KeyboardAndCloseBoxAnswer) {
    Ask(10, 20);
    QTest::keyClick(&dialog, Qt::Key_Return); // Resume has the focus and is the default
    EXPECT_EQ(Answer(), ctResume);

    Ask(10, 20);
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(Answer(), ctSkip);

    // A window manager may close the window although it has no close box.
    Ask(10, 20);
    EXPECT_TRUE(dialog.close());
    EXPECT_EQ(Answer(), ctSkip);
}

TEST_F(ConfirmFixture, SizesAndResumeOffer) {
    const struct {
        std::int64_t existing, source;
        bool resume;
    } kCases[] = {
        {10, 20, true},
        {0, 1, true},
        {20, 20, false},                // nothing left to fetch
        {30, 20, false},                // the target is longer: resuming would keep its tail
        {-1, 20, false},                // unknown target size
        {3000000000, 5000000000, true}, // sizes past 32 bits compare as such
        {5000000000, 5000000000, false},
    };
    for (const auto& c : kCases) {
        dialog.Fill(QStringLiteral("a.bin"), c.existing, c.source);
        EXPECT_EQ(Button("Button1")->isEnabled(), c.resume) << c.existing << " " << c.source;
        // "Existing file" is the target's own size, "Replace with" the source's.
        const QString existing =
            c.existing < 0 ? QString() : QString::number(c.existing) + QStringLiteral(" bytes");
        EXPECT_EQ(Text("EXDAte"), existing);
        EXPECT_EQ(Text("Label6"), QString::number(c.source) + QStringLiteral(" bytes"));
    }
    EXPECT_EQ(Text("Label1"), QStringLiteral("a.bin"));
}

TEST_F(ConfirmFixture, CountdownAnswersWithTheFocusedButton) {
    const struct {
        std::int64_t existing, source;
        int tag;
        const char* caption;
    } kCases[] = {
        {10, 20, ctResume, "&Resume ="},
        {20, 20, ctSkip, "&Skip ="},
        {30, 20, ctSkip, "&Skip ="},
    };
    for (const auto& c : kCases) {
        QPushButton* counting = Button(c.tag == ctResume ? "Button1" : "Button3");
        QStringList captions;
        const QMetaObject::Connection record = QObject::connect(timer, &QTimer::timeout, &dialog, [&] {
            // (A tick before the window is exposed counts nothing.)
            if (counting->text().contains(QLatin1Char('='))) captions << counting->text();
        });
        Ask(c.existing, c.source, 1);
        EXPECT_EQ(dialog.focusWidget(), counting);
        EXPECT_EQ(Answer(), c.tag) << c.caption;
        QObject::disconnect(record);

        QStringList expected;
        for (int left = 9; left >= 0; --left)
            expected << QString::fromLatin1(c.caption) + QString::number(left);
        EXPECT_EQ(captions, expected) << c.caption;
        EXPECT_FALSE(timer->isActive());
    }
}

// Minimized (as the transfer window's Minimaze does to every window), the question
// never answers itself unseen: the countdown waits and goes on once it is back.
TEST_F(ConfirmFixture, TheCountdownWaitsWhileTheQuestionIsOffScreen) {
    Ask(10, 20);
    dialog.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.OnScreen(); }, kWaitMs));
    QSignalSpy ticks(timer, &QTimer::timeout);
    dialog.SetTickInterval(1);
    while (ticks.size() < 2 * TfrmConfirm::kCountdownTicks)
        ASSERT_TRUE(ticks.wait(kWaitMs));
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Button("Button1")->text(), QStringLiteral("&Resume"));

    dialog.showNormal();
    EXPECT_EQ(Answer(), ctResume);
}

TEST_F(ConfirmFixture, MovingTheFocusAwayStopsTheCountdown) {
    QPushButton* resume = Button("Button1");
    QSignalSpy ticks(timer, &QTimer::timeout);
    // Three ticks on Resume, then Tab to Overwrite.
    const QMetaObject::Connection tab = QObject::connect(timer, &QTimer::timeout, &dialog, [&] {
        if (ticks.size() == 3) QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    });
    Ask(10, 20, 1);
    while (timer->isActive() && ticks.size() < 20)
        ASSERT_TRUE(ticks.wait(kWaitMs));
    QObject::disconnect(tab);

    EXPECT_EQ(ticks.size(), 4);
    EXPECT_EQ(dialog.focusWidget(), Button("Button2"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(resume->text(), QStringLiteral("&Resume"));
    EXPECT_EQ(Button("Button3")->text(), QStringLiteral("&Skip"));

    QTest::keyClick(dialog.focusWidget(), Qt::Key_Space);
    EXPECT_EQ(Answer(), ctOverwrite);
}

TEST_F(ConfirmFixture, ShowingAgainStartsFromNothing) {
    // First question: stopped by a click halfway through the countdown.
    const QMetaObject::Connection click = QObject::connect(timer, &QTimer::timeout, &dialog, [&] {
        if (Button("Button1")->text().endsWith(QStringLiteral("=6"))) Button("Button2")->click();
    });
    Ask(10, 20, 1);
    EXPECT_EQ(Answer(), ctOverwrite);
    QObject::disconnect(click);

    // Second question, Resume not offered: no tag, plain captions, Skip counts ten full ticks.
    QSignalSpy ticks(timer, &QTimer::timeout);
    // A tick before the window is on screen only waits (on a busy machine it may come).
    int paused = 0;
    QObject::connect(timer, &QTimer::timeout, &dialog, [&] {
        if (dialog.isVisible() && !dialog.OnScreen()) ++paused;
    });
    Ask(20, 20, 1);
    EXPECT_EQ(dialog.Tag(), ctNone);
    EXPECT_EQ(Button("Button1")->text(), QStringLiteral("&Resume"));
    EXPECT_EQ(dialog.focusWidget(), Button("Button3"));
    EXPECT_TRUE(Button("Button3")->isDefault());
    EXPECT_EQ(Answer(), ctSkip);
    EXPECT_EQ(ticks.size() - paused, TfrmConfirm::kCountdownTicks);
}

TEST_F(ConfirmFixture, AllRepeatsTheAnswerForTheRestOfTheQueue) {
    EXPECT_EQ(dialog.RepeatedAnswer(10, 20), ctNone);

    Ask(10, 20);
    QTest::mouseClick(dialog.findChild<QCheckBox*>(QStringLiteral("tefxCheckBox1")), Qt::LeftButton);
    QTest::mouseClick(Button("Button1"), Qt::LeftButton);
    EXPECT_EQ(Answer(), ctResume);
    EXPECT_EQ(dialog.RepeatedAnswer(5, 20), ctResume);
    EXPECT_EQ(dialog.RepeatedAnswer(20, 20), ctSkip); // where Resume is not offered

    // The next answer given with "All" ticked replaces the standing one.
    Ask(10, 20);
    EXPECT_TRUE(dialog.AllChecked());
    QTest::mouseClick(Button("Button2"), Qt::LeftButton);
    EXPECT_EQ(Answer(), ctOverwrite);
    EXPECT_EQ(dialog.RepeatedAnswer(20, 20), ctOverwrite);

    dialog.LastAskedName = QStringLiteral("/tmp/x/report.pdf");
    dialog.EndQueue();
    EXPECT_FALSE(dialog.AllChecked());
    EXPECT_TRUE(dialog.LastAskedName.isEmpty());
    EXPECT_EQ(dialog.RepeatedAnswer(10, 20), ctNone);

    // Ticking "All" without answering sets nothing to repeat.
    Ask(10, 20);
    QTest::mouseClick(dialog.findChild<QCheckBox*>(QStringLiteral("tefxCheckBox1")), Qt::LeftButton);
    dialog.EndQueue(); // the queue ends while the question is up: Skip
    EXPECT_EQ(Answer(), ctSkip);
    EXPECT_EQ(dialog.RepeatedAnswer(10, 20), ctNone);
}

} // namespace
