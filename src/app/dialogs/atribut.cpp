// The permissions dialog: a form of the entry's properties above three boxes of marks
// and the octal mode. Marks and mode text are two views of one number; whichever the
// user touches rewrites the other without counting as a second change.
#include "app/dialogs/atribut.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "controls/FtpListViewTypes.h"
#include "listing/FileInfoList.h"

namespace corvane {
namespace {

// The setuid, setgid and sticky bits have no marks. Fill and ModeTextEdited keep them in special_,
// and Mode adds them back.
constexpr int kSpecialBits = 07000;

// Mark index 0 to 8 runs through read, write and execute for owner, then group, then public. Index
// 0 gives 0400 and index 8 gives 0001.
int MarkBit(std::size_t index) {
    return 0400 >> index;
}

// A label that shows remote text as it is (never as markup) and lets it be copied.
QLabel* ValueLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Long paths are cut at the window's edge instead of widening it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(1);
    return label;
}

} // namespace

// Parses a ten-character listing mode into bits. "-rwxr-sr-x" gives 0700 | 050 | 02000 | 05 =
// 02755. A trailing eleventh character of +, . or @ is dropped first. The first character must be
// one of the listed type letters, and each other position must be its own letter, "-" or a valid
// special letter; anything else gives no mode.
std::optional<int> ModeFromAttributes(std::string_view attrib) {
    if (attrib.size() == 11 && std::string_view("+.@").find(attrib[10]) != std::string_view::npos) {
        attrib.remove_suffix(1);
    }
    if (attrib.size() != 10 || std::string_view("-dlbcpsD").find(attrib[0]) == std::string_view::npos) {
        return std::nullopt;
    }
    int mode = 0;
    for (int who = 0; who < 3; ++who) {
        // For owner, group and public in that order, shift is 6, 3 and 0, and specialBit is 04000,
        // 02000 and 01000.
        const int shift = 6 - 3 * who;
        const char read = attrib[static_cast<std::size_t>(1 + 3 * who)];
        const char write = attrib[static_cast<std::size_t>(2 + 3 * who)];
        const char execute = attrib[static_cast<std::size_t>(3 + 3 * who)];
        if (read == 'r') {
            mode |= 4 << shift;
        } else if (read != '-') {
            return std::nullopt;
        }
        if (write == 'w') {
            mode |= 2 << shift;
        } else if (write != '-') {
            return std::nullopt;
        }
        // "s"/"t": the special bit with execute, "S"/"T": without.
        const char special = who == 2 ? 't' : 's';
        const int specialBit = 04000 >> who;
        if (execute == 'x') {
            mode |= 1 << shift;
        } else if (execute == special) {
            mode |= (1 << shift) | specialBit;
        } else if (execute == special - 'a' + 'A') {
            mode |= specialBit;
        } else if (execute != '-') {
            return std::nullopt;
        }
    }
    return mode;
}

// Reads one to four octal digits, so "755" gives 0755 and "4755" gives 04755. Empty text, a fifth
// character or any non-octal character gives no mode.
std::optional<int> ModeFromOctalText(const QString& text) {
    if (text.isEmpty() || text.size() > 4) return std::nullopt;
    int mode = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('7')) return std::nullopt;
        mode = mode * 8 + (c.unicode() - '0');
    }
    return mode;
}

// Always four digits with leading zeros, so 0755 becomes "0755". Bits above 07777 are dropped.
QString OctalModeText(int mode) {
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// The dialog starts with every mark cleared and every mode control disabled. Fill enables them
// only for an entry whose listing gives a mode.
TAtrib::TAtrib(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Atrib"));
    setWindowTitle(QStringLiteral("Properties"));

    auto* fields = new QFormLayout;
    const auto addField = [&](const char* caption, const char* name) {
        QLabel* value = ValueLabel(QString::fromLatin1(name), this);
        fields->addRow(QString::fromLatin1(caption), value);
        return value;
    };
    Filename = addField("Filename :", "Filename");
    FileType = addField("Type :", "FileType");
    Fileserver = addField("Server :", "Fileserver");
    FileLocation = addField("Location :", "FileLocation");
    FileSize = addField("Size :", "FileSize");
    FileModifed = addField("Modified :", "FileModifed");
    FileUser = addField("User :", "FileUser");
    FileGroup = addField("Group :", "FileGroup");

    modeArea_ = new QWidget(this);
    modeArea_->setObjectName(QStringLiteral("ModeArea"));
    auto* boxes = new QHBoxLayout;
    const char* const boxCaptions[] = {"Owner", "Group", "Public"};
    const char* const markCaptions[] = {"Read", "Write", "Execute"};
    for (std::size_t box = 0; box < 3; ++box) {
        auto* group = new QGroupBox(QString::fromLatin1(boxCaptions[box]), modeArea_);
        group->setObjectName(QStringLiteral("TeEffectGroupBox%1").arg(box + 1));
        auto* column = new QVBoxLayout(group);
        for (std::size_t kind = 0; kind < 3; ++kind) {
            // index = box * 3 + kind follows MarkBit's order, so marks_[4] is group write, bit
            // 0020.
            const std::size_t index = box * 3 + kind;
            auto* mark = new QCheckBox(QString::fromLatin1(markCaptions[kind]), group);
            mark->setObjectName(QStringLiteral("TeEffectCheckBox%1").arg(index + 1));
            // clicked, not toggled: only the user's own clicks are changes.
            connect(mark, &QCheckBox::clicked, this, &TAtrib::MarkClicked);
            column->addWidget(mark);
            marks_[index] = mark;
        }
        boxes->addWidget(group);
    }

    modeEdit_ = new QLineEdit(modeArea_);
    modeEdit_->setObjectName(QStringLiteral("ModeText"));
    modeEdit_->setMaxLength(4);
    modeEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{0,4}")), modeEdit_));
    modeEdit_->setMaximumWidth(modeEdit_->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
    // textEdited, not textChanged: the marks' own rewrites of the text are no edits.
    connect(modeEdit_, &QLineEdit::textEdited, this, &TAtrib::ModeTextEdited);
    // On leaving the field, the text is rewritten from the marks and special_. A partly typed "7"
    // therefore shows as "0007".
    connect(modeEdit_, &QLineEdit::editingFinished, this, [this] {
        if (editable_) modeEdit_->setText(OctalModeText(Mode()));
    });
    auto* modeLabel = new QLabel(QStringLiteral("&Mode :"), modeArea_);
    modeLabel->setBuddy(modeEdit_);
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(modeLabel);
    modeRow->addWidget(modeEdit_);
    modeRow->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("tefxButton1"));
    ok->setText(QStringLiteral("OK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("tefxButton2"));
    cancel->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TAtrib::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TAtrib::reject);

    auto* modeLayout = new QVBoxLayout(modeArea_);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->addLayout(boxes);
    modeLayout->addLayout(modeRow);
    // Hidden until Fill finds no mode, at which point it takes the place of the marks.
    noModeNote_ = new QLabel(QStringLiteral("The server lists no permissions for this entry."), this);
    noModeNote_->setObjectName(QStringLiteral("NoModeNote"));
    noModeNote_->setWordWrap(true);
    noModeNote_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(modeArea_);
    layout->addWidget(noModeNote_);
    layout->addStretch();
    layout->addWidget(buttons);

    resize(QSize(346, 369).expandedTo(minimumSizeHint()));
    SetMarks(0);
    for (QCheckBox* mark : marks_)
        mark->setEnabled(false);
    modeEdit_->setEnabled(false);
}

// Loads one entry. The name and location are kept for the change request. Each label's tooltip
// holds its full text, so a path cut at the window's edge can still be read. The marks are then
// set from the entry's mode text. changed_ is cleared last, so filling the dialog never counts as
// a change.
void TAtrib::Fill(const VeskFileInfo& entry, const QString& fileType, const QString& server,
                  const std::string& location) {
    name_ = entry.Name;
    location_ = location;
    Filename->setText(ShownName(entry.Name));
    FileType->setText(fileType);
    Fileserver->setText(server);
    FileLocation->setText(ShownName(location));
    FileSize->setText(ShownName(entry.Size) + QStringLiteral(" bytes"));
    FileModifed->setText(ShownName(entry.DateTime));
    FileUser->setText(ShownName(entry.Owner));
    FileGroup->setText(ShownName(entry.Group));
    for (QLabel* label :
         {Filename, FileType, Fileserver, FileLocation, FileSize, FileModifed, FileUser, FileGroup}) {
        label->setToolTip(label->text());
    }

    // Without a Unix mode text the marks would be guesses, and sending them would set
    // bits nobody chose.
    const std::optional<int> mode = ModeFromAttributes(entry.Attrib);
    editable_ = mode.has_value();
    // Special bits come from the listing, so Mode sends them back unchanged unless the typed text
    // replaces them. With no mode, everything is 0.
    special_ = mode.value_or(0) & kSpecialBits;
    SetMarks(mode.value_or(0));
    for (QCheckBox* mark : marks_)
        mark->setEnabled(editable_);
    modeEdit_->setEnabled(editable_);
    modeEdit_->setText(editable_ ? OctalModeText(*mode) : QString());
    modeArea_->setVisible(editable_);
    noModeNote_->setVisible(!editable_);
    changed_ = false;
}

// The result is special_ plus a bit for each checked mark. Owner read and write with group read,
// and special_ 0, give 0640.
int TAtrib::Mode() const {
    int mode = special_;
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        if (marks_[i]->isChecked()) mode |= MarkBit(i);
    }
    return mode;
}

// setChecked emits toggled but not clicked, so MarkClicked does not run and changed_ is left as it
// was.
void TAtrib::SetMarks(int mode) {
    for (std::size_t i = 0; i < marks_.size(); ++i)
        marks_[i]->setChecked((mode & MarkBit(i)) != 0);
}

// A user click rewrites the mode text from all the marks. setText emits no textEdited, so
// ModeTextEdited does not run again.
void TAtrib::MarkClicked() {
    changed_ = true;
    modeEdit_->setText(OctalModeText(Mode()));
}

void TAtrib::ModeTextEdited(const QString& text) {
    // A partly typed text ("" or "7" on the way to "755") already counts as the mode it spells.
    const std::optional<int> mode = ModeFromOctalText(text);
    // Text that is not a mode, or an entry without one, leaves the marks and special_ as they
    // were.
    if (!mode || !editable_) return;
    // The typed digits replace the special bits too, so typing "755" clears a setuid bit the entry
    // had.
    special_ = *mode & kSpecialBits;
    SetMarks(*mode);
    changed_ = true;
}

void TAtrib::Apply() {
    // At most one request goes out per Apply. Clearing changed_ afterwards keeps a later close
    // from sending the same request again.
    if (changed_ && editable_) Q_EMIT ChangeModeRequested(name_, Mode());
    changed_ = false;
    FileType->clear();
}

// OK sends the change request, if there is one, before the dialog closes.
void TAtrib::accept() {
    Apply();
    QDialog::accept();
}

// Cancel and Escape drop the user's changes. changed_ is cleared so no request goes out.
void TAtrib::reject() {
    changed_ = false;
    QDialog::reject();
}

// Closing with the window's close box applies the changes before the base class handles the close.
void TAtrib::closeEvent(QCloseEvent* event) {
    Apply();
    QDialog::closeEvent(event);
}

} // namespace corvane
