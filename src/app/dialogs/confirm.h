#pragma once
// TfrmConfirm: asks what to do with a transfer target that exists. Its result (the
// dialog's tag, also the exec() and finished() result) is the pressed button's tag. A
// countdown answers with the button that holds the focus: Resume, offered only when
// the existing target is smaller than the source, or else Skip; it pauses while the
// question is off screen. Escape and a close of the window without a button answer
// Skip. With "All" ticked the answer given stands for the rest of the queue.
#include <QDialog>
#include <QString>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace corvane {

enum ConfirmTag : int { ctNone = 0, ctResume = 1, ctOverwrite = 2, ctSkip = 3, ctCancelAll = 4 };

class TfrmConfirm final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCountdownTicks = 10;

    explicit TfrmConfirm(QWidget* parent = nullptr);

    // True when the existing target can be continued from: it is shorter than the source.
    // A negative size is unknown.
    static bool ResumeOffered(std::int64_t existingSize, std::int64_t sourceSize) {
        return existingSize >= 0 && sourceSize >= 0 && existingSize < sourceSize;
    }

    // Fills the question about one target; shows nothing.
    void Fill(const QString& name, std::int64_t existingSize, std::int64_t sourceSize);

    // The answer that "All" repeats for this question, or ctNone when the dialog must ask.
    // A repeated Resume becomes Skip where Resume is not offered.
    int RepeatedAnswer(std::int64_t existingSize, std::int64_t sourceSize) const;
    // End of a queue: unticks "All", forgets the standing answer and the last name, and
    // answers Skip if a question is still up.
    void EndQueue();

    int Tag() const { return tag_; }
    // Shown, not minimized, and exposed on the screen: only then does the countdown run.
    bool OnScreen() const;
    bool AllChecked() const;
    // The target the last question was about; the caller's same-target rule reads it.
    QString LastAskedName;

    // Length of one countdown tick (1000 ms); tests shorten it.
    void SetTickInterval(int milliseconds);

    void done(int tag) override;
    void reject() override; // Escape and the close box: Skip

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Answer(int tag);
    void Timer1Timer();
    void ResetCaptions();

    QLabel* Label1;
    QLabel* EXDAte;
    QLabel* Label6;
    QLabel* Image2;
    QLabel* Image3;
    QCheckBox* tefxCheckBox1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QTimer* Timer1;

    int tag_ = ctNone;
    int standing_ = ctNone; // the answer "All" repeats
    int CountdownTicks = 0;
};

} // namespace corvane
