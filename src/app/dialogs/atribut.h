#pragma once
// TAtrib: the properties of one remote entry and its Unix permission bits. The nine
// marks and the octal mode text follow each other; set-id and sticky bits read from the
// entry travel in the mode's fourth digit. The dialog is not modal and does not talk to
// the engine: when a change is confirmed (OK or the close box) it hands the name and the
// mode to whoever listens, who sends it when the engine is free.
#include <QDialog>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace corvane {

struct VeskFileInfo;

// The permission bits (at most 07777) of a Unix mode text such as "drwxr-sr-x": ten
// characters, or eleven with an ACL or attribute mark ("+", ".", "@"). Anything else,
// such as a DOS listing's "<DIR>", has no mode.
std::optional<int> ModeFromAttributes(std::string_view attrib);
// A mode typed as one to four octal digits.
std::optional<int> ModeFromOctalText(const QString& text);
// Four octal digits, as the mode field shows them ("0644", "4755").
QString OctalModeText(int mode);

class TAtrib final : public QDialog {
    Q_OBJECT
public:
    explicit TAtrib(QWidget* parent = nullptr);

    // Fills the texts and the marks for one entry; this is not a change by the user.
    void Fill(const VeskFileInfo& entry, const QString& fileType, const QString& server,
              const std::string& location);

    // Set by the user's clicks on the marks or edits of the mode text.
    bool PermissionsChanged() const { return changed_; }
    // False when the entry had no Unix mode text: marks and mode text are then disabled and
    // hidden, and a note says that the server lists no permissions for the entry.
    bool ModeEditable() const { return editable_; }
    // The mode as the marks and the special bits stand (0400 owner read ... 01 other execute,
    // 04000 set-user-id, 02000 set-group-id, 01000 sticky).
    int Mode() const;
    // The entry's name and folder as filled, in the server's bytes.
    const std::string& EntryName() const { return name_; }
    const std::string& EntryLocation() const { return location_; }

    void accept() override; // OK and Enter: apply, then close
    void reject() override; // Cancel and Escape: forget the change, then close

Q_SIGNALS:
    // A confirmed change: send mode for name (relative to the folder it was filled from).
    void ChangeModeRequested(const std::string& name, int mode);

protected:
    void closeEvent(QCloseEvent* event) override; // the close box applies like OK

private:
    void Apply();
    void SetMarks(int mode);
    void MarkClicked();
    void ModeTextEdited(const QString& text);

    QLabel* Filename;
    QLabel* FileType;
    QLabel* Fileserver;
    QLabel* FileLocation;
    QLabel* FileSize;
    QLabel* FileModifed;
    QLabel* FileUser;
    QLabel* FileGroup;
    std::array<QCheckBox*, 9> marks_{}; // owner read, write, execute, group ..., public ...
    QLineEdit* modeEdit_;
    QWidget* modeArea_;  // the marks and the mode text, shown while a mode is known
    QLabel* noModeNote_; // shown instead when none is

    std::string name_;
    std::string location_;
    int special_ = 0; // the set-id and sticky bits, 07000
    bool changed_ = false;
    bool editable_ = false;
};

} // namespace corvane
