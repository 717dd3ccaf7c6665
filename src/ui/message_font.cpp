// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFontDatabase>
#include <QWidget>

#include "tarnwick/ui/dialogs.h"

namespace tarnwick {

void ApplyMessageFont(QWidget* form) {
    if (form == nullptr)
        return;
    const QFont messageFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    form->setFont(messageFont);

    // Controls without a font of their own follow the form by themselves. The
    // others keep their designed size and style and take only the family.
    for (QWidget* control : form->findChildren<QWidget*>()) {
        if (!control->testAttribute(Qt::WA_SetFont))
            continue;
        QFont own = control->font();
        own.setFamily(messageFont.family());
        control->setFont(own);
    }
}

} // namespace tarnwick
