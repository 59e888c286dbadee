/*
 * Both dialogs open at the last file chosen through either of them. A cancelled dialog returns an
 * empty name, which leaves the remembered name as it was.
 */
#include "widgets/filedialog.h"

#include "widgets/userprompts.h"

QString SharedFileDialog::getSaveFileName(QWidget* parent, const QString& title) {
    const QString name = Prompts().getSaveFileName(parent, title, lastFileName_);
    if (!name.isEmpty())
        lastFileName_ = name;
    return name;
}

QString SharedFileDialog::getOpenFileName(QWidget* parent, const QString& title) {
    const QString name = Prompts().getOpenFileName(parent, title, lastFileName_);
    if (!name.isEmpty())
        lastFileName_ = name;
    return name;
}
