#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class RecordStore;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SerialPortService;

// Open Port... (F2): shows the Open port dialog over `parent`; a new record goes to
// `terminals`. Returns the new terminal's key, for the caller to open it at once; empty when
// the dialog was cancelled.
QString ShowOpenPortDialog(QWidget* parent, RecordStore& terminals);

// The messages of the name check, shown with the application title and the information icon.
inline const QString kEnterNameMessage = QStringLiteral("Enter a name for the navigator.");
inline const QString kNameExistsMessage = QStringLiteral("The name already exists.");
inline const QString kNameSeparatorMessage =
    QStringLiteral("The name must not contain the character \"|\".");
// A character the settings file cannot hold; %1 is the first such character of the name.
inline const QString kNameCharacterMessage =
    QStringLiteral("The name must not contain the character \"%1\".");

// The name check of OK: `typed` is the name box's text. Returns the message to show, or an
// empty text when the name may be used. Leading and trailing blanks do not count; the rest is
// compared exactly with every node text. A name holding the record separator is refused
// because the record composed from it could never be read back.
QString CheckNewTerminalName(const QString& typed, const QStringList& nodeTexts);

// The fields every new record ends with: a window that has never been opened
// (top, left, width, height -1, state 0).
const QStringList& NewWindowFields();

// The Open port dialog: a name, the kind of terminal and its settings. Everything is prepared
// by the constructor (port and speed search, defaults), so every instance starts afresh. OK
// leaves the composed record in newTerminalRecord() and accepts; otherwise it stays empty.
class OpenPortDialog : public QDialog {
    Q_OBJECT
public:
    // `terminals` gives the node texts that a new name must differ from.
    explicit OpenPortDialog(const RecordStore& terminals, QWidget* parent = nullptr);
    ~OpenPortDialog() override;

    QString newTerminalRecord() const { return newTerminalRecord_; }

    // The handlers of the dialog's controls.
    void choosePortType(int index);
    void choosePort(); // runs the speed search for the chosen port
    void confirm();

private:
    void buildControls();
    void prepare();
    void fillList(QComboBox* list, const QStringList& entries, const QString& selected);
    QString composeSerialRecord() const;
    QString composeEthernetRecord() const;

    const RecordStore& terminals_;
    SerialPortService* portProbe_ = nullptr;
    QString newTerminalRecord_;

    QGroupBox* nameFrame_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLineEdit* nameBox_ = nullptr;
    QGroupBox* typeFrame_ = nullptr;
    QList<QRadioButton*> typeButtons_;
    QGroupBox* serialFrame_ = nullptr;
    QList<QLabel*> serialLabels_;
    QList<QComboBox*> serialLists_;
    QCheckBox* serialEchoBox_ = nullptr;
    QGroupBox* networkFrame_ = nullptr;
    QList<QLabel*> networkLabels_;
    QList<QComboBox*> networkLists_;
    QList<QLineEdit*> networkBoxes_;
    QCheckBox* networkEchoBox_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
