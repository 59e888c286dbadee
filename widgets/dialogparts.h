#pragma once

#include <initializer_list>

class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QPushButton;
class QWidget;

// OK and Cancel, wired to the dialog's accept() and reject().
QDialogButtonBox* OkCancelButtons(QDialog* dialog);

// A list or table with its buttons in a column at its right, the list taking the width.
QHBoxLayout* WithButtonColumn(QWidget* list, std::initializer_list<QPushButton*> buttons);
