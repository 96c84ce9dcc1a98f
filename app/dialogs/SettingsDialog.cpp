/*
 * Builds the settings form in code and moves a TAppSettings through it. SetSettings copies the
 * given values into the widgets and keeps the whole struct in FGiven; Settings lays the widgets'
 * values over a copy of it. The constructor ends by loading a default TAppSettings, so the form
 * holds a full set of values before its owner gives one. Closing only yields a result code, and
 * the owner reads Settings itself.
 */
#include "dialogs/SettingsDialog.h"

#include "dialogs/ChoiceBoxes.h"

#include "dialogs/Login.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

namespace {

// A spin box brings a value outside its range to the nearest bound, so Settings reads back a
// number from low to high even when SetSettings was given one beyond them.
QSpinBox* CreateSecondsBox(QWidget* parent, int low, int high) {
  auto* box = new QSpinBox(parent);
  box->setRange(low, high);
  box->setSuffix(QStringLiteral(" s"));
  return box;
}

}  // namespace

TfmSettings::TfmSettings(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmSettings"));
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QFormLayout(this);
  cbDataMode = new QComboBox(this);
  AddDataModeChoices(cbDataMode);
  layout->addRow(QStringLiteral("&Data connection"), cbDataMode);
  seWaitSeconds = CreateSecondsBox(this, TAppSettings::MinWaitSeconds, TAppSettings::MaxWaitSeconds);
  layout->addRow(QStringLiteral("&Wait for the server at most"), seWaitSeconds);
  chKeepAlive = new QCheckBox(QStringLiteral("&Keep an idle session alive, every"), this);
  seKeepAliveSeconds = CreateSecondsBox(this, TAppSettings::MinKeepAliveSeconds,
                                        TAppSettings::MaxKeepAliveSeconds);
  layout->addRow(chKeepAlive, seKeepAliveSeconds);
  // toggled is sent only when the check box changes, so SetSettings also sets the enabled state
  // itself.
  connect(chKeepAlive, &QCheckBox::toggled, seKeepAliveSeconds, &QSpinBox::setEnabled);
  chKeepTimes = new QCheckBox(
      QStringLiteral("Keep &modification times (Download Folder, Upload Folder)"), this);
  layout->addRow(chKeepTimes);
  seConnections = new QSpinBox(this);
  seConnections->setRange(TAppSettings::MinConnections, TAppSettings::MaxConnections);
  layout->addRow(QStringLiteral("Simultaneous &transfers"), seConnections);
  chQueueSeveral = new QCheckBox(
      QStringLiteral("Use the queue for &several files, folders, drops and edited files"), this);
  layout->addRow(chQueueSeveral);
  chQueueSingleFiles = new QCheckBox(QStringLiteral("Use the &queue for single files (Save As, Upload)"), this);
  layout->addRow(chQueueSingleFiles);
  bbButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addRow(bbButtons);
  connect(bbButtons, &QDialogButtonBox::accepted, this, [this] { done(QDialog::Accepted); });
  connect(bbButtons, &QDialogButtonBox::rejected, this, &TfmSettings::reject);
  SetSettings(TAppSettings{});
}

void TfmSettings::SetSettings(const TAppSettings& settings) {
  FGiven = settings;
  SelectChoice(cbDataMode, settings.DataPortMode);
  seWaitSeconds->setValue(settings.WaitSeconds);
  chKeepAlive->setChecked(settings.KeepAlive);
  seKeepAliveSeconds->setValue(settings.KeepAliveSeconds);
  // A new check box is unchecked and a new spin box enabled: with KeepAlive false, setChecked
  // changes nothing, toggled is not sent, and without this line the seconds would stay editable.
  seKeepAliveSeconds->setEnabled(settings.KeepAlive);
  chKeepTimes->setChecked(settings.KeepTimes);
  seConnections->setValue(settings.Connections);
  chQueueSeveral->setChecked(settings.QueueSeveral);
  chQueueSingleFiles->setChecked(settings.QueueSingleFiles);
}

TAppSettings TfmSettings::Settings() const {
  // Starting from a fresh TAppSettings instead would put the fields without a widget back to their
  // defaults once the owner stores the result.
  TAppSettings settings = FGiven;
  settings.DataPortMode = static_cast<TIdDataPortMode>(cbDataMode->currentData().toInt());
  settings.WaitSeconds = seWaitSeconds->value();
  settings.KeepAlive = chKeepAlive->isChecked();
  settings.KeepAliveSeconds = seKeepAliveSeconds->value();
  settings.KeepTimes = chKeepTimes->isChecked();
  settings.Connections = seConnections->value();
  settings.QueueSeveral = chQueueSeveral->isChecked();
  settings.QueueSingleFiles = chQueueSingleFiles->isChecked();
  return settings;
}

// Escape and the close box come through here too, as QDialog sends both to reject. The widgets
// keep their edits, so Settings returns them even after Cancel, until SetSettings is called again.
void TfmSettings::reject() {
  done(QDialog::Rejected);
}
