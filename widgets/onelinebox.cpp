/*
 * Cuts the box's text at its first carriage return or line feed on every change.
 */
#include "widgets/onelinebox.h"

#include <QLineEdit>

void KeepOneLine(QLineEdit* box) {
    QObject::connect(box, &QLineEdit::textChanged, box, [box](const QString& text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == u'\r' || text.at(i) == u'\n') {
                // This setText fires textChanged again, but the shortened text has no break, so
                // the handler stops there.
                box->setText(text.left(i));
                return;
            }
        }
    });
}
