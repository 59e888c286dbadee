/*
 * Builds two small pieces that dialogs share. The first is an OK/Cancel box whose signals close
 * the dialog. The second is a row that puts a list beside a column of buttons.
 */
#include "widgets/dialogparts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

QDialogButtonBox* OkCancelButtons(QDialog* dialog) {
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QHBoxLayout* WithButtonColumn(QWidget* list, std::initializer_list<QPushButton*> buttons) {
    auto* column = new QVBoxLayout;
    for (QPushButton* button : buttons)
        column->addWidget(button);
    // The stretch packs the buttons at the top of the column. The list's stretch factor of 1 gives
    // it all the spare width. The returned row and its column have no parent, so the caller owns
    // them until they are installed.
    column->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(list, 1);
    row->addLayout(column);
    return row;
}
