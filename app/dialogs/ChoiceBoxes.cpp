/*
 * Fills combo boxes with fixed choices, each item pairing its text with an enum value as data, and
 * selects an item by that data rather than by its position.
 */
#include "dialogs/ChoiceBoxes.h"

#include "IdFTPTypes.h"

#include <QAbstractItemView>
#include <QComboBox>

void AddEncryptionChoices(QComboBox* box) {
  box->addItem(QStringLiteral("Plain FTP (insecure)"), utNoTLSSupport);
  box->addItem(QStringLiteral("Use explicit TLS if available"), utUseExplicitTLS);
  box->addItem(QStringLiteral("Require explicit TLS"), utUseRequireTLS);
  box->addItem(QStringLiteral("Require implicit TLS"), utUseImplicitTLS);
  // The list may be wider than the closed box, so no choice is cut short.
  box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 8);
}

void AddDataModeChoices(QComboBox* box) {
  box->addItem(QStringLiteral("Active, passive when active fails"), dpmActiveThenPassive);
  box->addItem(QStringLiteral("Active"), dpmActive);
  box->addItem(QStringLiteral("Passive"), dpmPassive);
}

void SelectChoice(QComboBox* box, int value) {
  // findData gives -1 for a value that no item holds; index 0 then keeps the box from being left
  // without a selection.
  const int index = box->findData(value);
  box->setCurrentIndex(index < 0 ? 0 : index);
}
