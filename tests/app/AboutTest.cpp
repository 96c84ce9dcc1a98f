// The version record and its reader, the About box and the start-up splash.
#include "ScriptedDialogs.h"
#include "dialogs/about.h"
#include "dialogs/splash.h"
#include "core/utils.h"
#include "core/VersionRecord.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <elf.h>
#include <functional>

// This test program carries the build's version record, as the program does.
VONDREL_VERSION_RECORD();

namespace {

QByteArray Bytes(const void* data, std::size_t size) {
  return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

// One ELF note, its name and descriptor padded to whole words.
QByteArray Note(const QByteArray& name, std::uint32_t type, const QByteArray& desc) {
  // The sizes are those before padding, as the ELF format wants them; a reader rounds them up
  // itself.
  const std::uint32_t head[3] = {std::uint32_t(name.size()), std::uint32_t(desc.size()), type};
  QByteArray note = Bytes(head, sizeof head) + name;
  // The head is 12 bytes, so padding the whole note also pads the name: a 7-byte name gives 19
  // bytes and one zero. The outer "% 4" turns a pad of 4 into 0 when the length is already even.
  note.append((4 - note.size() % 4) % 4, '\0');
  note += desc;
  note.append((4 - note.size() % 4) % 4, '\0');
  return note;
}

QByteArray VersionNote(quint16 major, quint16 minor, quint16 release, quint16 build) {
  const TVersionNote note = MakeVersionNote(major, minor, release, build);
  return Bytes(&note, sizeof note);
}

// A minimal 64-bit ELF file with one note section holding notes.
QByteArray ElfWithNotes(const QByteArray& notes) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  header.e_shentsize = sizeof(Elf64_Shdr);
  // ELF reserves section 0 as an empty entry, so the note section is the second of two.
  header.e_shnum = 2;
  // The section headers start at a multiple of 8 after the notes: 36 bytes of notes take up 40,
  // which puts the table at 64 + 40 = 104. The append below fills the gap with zeros.
  header.e_shoff = sizeof header + ((notes.size() + 7) & ~7);
  Elf64_Shdr none{}, section{};
  section.sh_type = SHT_NOTE;
  section.sh_flags = SHF_ALLOC;
  section.sh_offset = sizeof header;
  section.sh_size = notes.size();
  section.sh_addralign = 4;
  QByteArray file = Bytes(&header, sizeof header) + notes;
  file.append(qsizetype(header.e_shoff) - file.size(), '\0');
  return file + Bytes(&none, sizeof none) + Bytes(&section, sizeof section);
}

// Answers the About box's showing with Close once ready() holds (or a
// generous bound has passed).
std::function<void(QDialog&)> CloseWhen(std::function<bool()> ready = [] { return true; }) {
  // The lambda keeps its own copy of ready, since it runs after CloseWhen has returned. The wait's
  // result is ignored: if ready never holds, the box is still closed and the test fails at its own
  // checks instead of hanging.
  return [ready](QDialog& dialog) {
    (void)QTest::qWaitFor(ready, 5000);
    if (auto* box = qobject_cast<TfmAbout*>(&dialog))
      box->bbClose->click();
  };
}

class PaintCounter : public QObject {
public:
  int paints = 0;
  // Returning false lets the event go on to the watched widget, so counting does not stop the
  // painting.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      ++paints;
    return false;
  }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the test of the same name.
class TestAbout : public QObject {
  Q_OBJECT

private slots:
  void programCarriesTheBuildsVersion();
  void readsGeneratedFiles_data();
  void readsGeneratedFiles();
  void filesWithoutARecord_data();
  void filesWithoutARecord();
  void tempDirHasTrailingSeparator();
  void gradientBands();
  void gradientIsPainted();
  void splashIsABarePanel();
  void aboutBoxIsCreatedOnceAndRepainted();
  void linkOpensInBrowserAndBoxStays();
};

void TestAbout::programCarriesTheBuildsVersion() {
  quint16 major = 0, minor = 0, release = 0, build = 0;
  QVERIFY(ReadFileVersion(ProgramFileName(), major, minor, release, build));
  // These numbers are written out, so they must change together with the build's version; the
  // About box test below repeats the caption.
  QCOMPARE((QList<int>{major, minor, release, build}), (QList<int>{1, 0, 3, 4}));
  QCOMPARE(TfmAbout::VersionCaption(major, minor, release), QStringLiteral("Version: 1.0.3"));
}

void TestAbout::readsGeneratedFiles_data() {
  QTest::addColumn<QByteArray>("notes");
  QTest::addColumn<QList<int>>("version");
  QTest::addColumn<QString>("caption");
  // QByteArrayLiteral counts the written "\0", so the name is 4 bytes long; a plain string
  // conversion would stop before it.
  const QByteArray buildId = Note(QByteArrayLiteral("GNU\0"), NT_GNU_BUILD_ID, "0123456789abcdef0123");
  QTest::newRow("2.10.0.7") << VersionNote(2, 10, 0, 7) << QList<int>{2, 10, 0, 7}
                            << "Version: 2.10.0";
  // The largest value a quint16 holds, in all four places, shows a number cut short or read as
  // signed.
  QTest::newRow("65535") << VersionNote(65535, 65535, 65535, 65535)
                         << QList<int>{65535, 65535, 65535, 65535} << "Version: 65535.65535.65535";
  // The record comes third here, so a reader that gives up at the first note it does not want
  // fails this row.
  QTest::newRow("after other notes")
      << buildId + Note("Vondrel", 2, "other type") + VersionNote(2, 10, 0, 7)
      << QList<int>{2, 10, 0, 7} << "Version: 2.10.0";
}

void TestAbout::readsGeneratedFiles() {
  QFETCH(QByteArray, notes);
  QFETCH(QList<int>, version);
  QFETCH(QString, caption);
  QTemporaryDir dir;
  QFile file(dir.filePath("program"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(ElfWithNotes(notes));
  // QFile buffers what it writes, so the file is closed before the reader opens it by name.
  file.close();
  quint16 major = 0, minor = 0, release = 0, build = 0;
  QVERIFY(ReadFileVersion(file.fileName(), major, minor, release, build));
  QCOMPARE((QList<int>{major, minor, release, build}), version);
  QCOMPARE(TfmAbout::VersionCaption(major, minor, release), caption);
}

void TestAbout::filesWithoutARecord_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QByteArray>("content");  // written to path when not empty
  // An absolute path with no content is read where it is and never written to.
  QTest::newRow("/bin/sh") << "/bin/sh" << QByteArray();
  QTest::newRow("missing") << "missing" << QByteArray();
  QTest::newRow("text") << "text" << QByteArray("#!/bin/sh\necho hello\n");
  // The ELF header takes 64 bytes and the two section headers another 128, so the first 100 bytes
  // keep the header whole but not the table it points to.
  QTest::newRow("truncated") << "truncated" << ElfWithNotes(VersionNote(2, 10, 0, 7)).left(100);
  QByteArray huge = VersionNote(2, 10, 0, 7);
  // Rounding this size up to a multiple of 4 in 32 bits would wrap to 0, so the row also catches a
  // bounds check made after such rounding.
  huge[0] = huge[1] = huge[2] = huge[3] = char(0xFF);  // name size 4 GiB
  QTest::newRow("note larger than its section") << "huge" << ElfWithNotes(huge);
  QByteArray unsigned_ = VersionNote(2, 10, 0, 7);
  unsigned_[20] = 0;  // signature broken
  QTest::newRow("wrong signature") << "signature" << ElfWithNotes(unsigned_);
}

void TestAbout::filesWithoutARecord() {
  QFETCH(QString, path);
  QFETCH(QByteArray, content);
  QTemporaryDir dir;
  if (!path.startsWith('/'))
    path = dir.filePath(path);
  if (!content.isEmpty()) {
    // The file object ends with this block, which closes and flushes it before the read below.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  // Starting from 9 rather than 0 shows whether a failed read has cleared or partly filled the
  // caller's numbers.
  quint16 major = 9, minor = 9, release = 9, build = 9;
  QVERIFY(!ReadFileVersion(path, major, minor, release, build));
  QCOMPARE((QList<int>{major, minor, release, build}), (QList<int>{9, 9, 9, 9}));
}

void TestAbout::tempDirHasTrailingSeparator() {
  QTemporaryDir dir;
  const QByteArray saved = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(dir.path()));
  // The answer is kept in a variable because QCOMPARE leaves the test when it fails, and the
  // second write to TMPDIR has to come before that.
  const QString temp = GetTempDir();
  qputenv("TMPDIR", saved);
  // canonicalPath resolves links, so the expected answer is the real folder even where the
  // temporary folder is reached through a link.
  QCOMPARE(temp, QDir(dir.path()).canonicalPath() + "/");
}

void TestAbout::gradientBands() {
  // The rows fit whole-number steps: red is 140 + band / 3, green and blue are 120 + band / 2.
  // Band 196 gives 140 + 65 = 205 and 120 + 98 = 218.
  const struct { int band; QColor colour; } colours[] = {
      {0, QColor(140, 120, 120)}, {1, QColor(140, 120, 120)}, {2, QColor(140, 121, 121)},
      {3, QColor(141, 121, 121)}, {196, QColor(205, 218, 218)}, {255, QColor(225, 247, 247)}};
  for (const auto& c : colours)
    QVERIFY2(TfmAbout::GradientBandColour(c.band) == c.colour, qPrintable(QString::number(c.band)));
  // The band height is the client height divided by 256, rounded up: 256 rows fit in bands of one
  // row, 257 need two.
  const struct { int clientHeight, bandHeight; } heights[] = {{0, 0}, {197, 1}, {256, 1}, {257, 2}};
  for (const auto& h : heights)
    QVERIFY2(TfmAbout::GradientBandHeight(h.clientHeight) == h.bandHeight,
             qPrintable(QString::number(h.clientHeight)));
}

void TestAbout::gradientIsPainted() {
  TfmAbout box;
  QCOMPARE(box.size(), QSize(279, 197));
  // grab paints the widget into a pixmap, so the box need not be shown. At 197 rows a band is one
  // row high, and row y shows band y.
  QImage image = box.grab().toImage();
  QCOMPARE(image.pixelColor(5, 0), QColor(140, 120, 120));
  QCOMPARE(image.pixelColor(5, 3), QColor(141, 121, 121));
  QCOMPARE(image.pixelColor(5, 196), QColor(205, 218, 218));
  QCOMPARE(image.pixelColor(278, 196), QColor(205, 218, 218));
  // At 257 pixels each band is two rows high.
  box.setFixedSize(279, 257);
  image = box.grab().toImage();
  QCOMPARE(image.pixelColor(5, 5), TfmAbout::GradientBandColour(2));
  // Row 256 falls in band 256 / 2 = 128, so at this height the gradient ends about halfway through
  // its colours.
  QCOMPARE(image.pixelColor(5, 256), TfmAbout::GradientBandColour(128));
}

void TestAbout::splashIsABarePanel() {
  auto splash = CreateSplash(1, 0, 3);
  QVERIFY(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
  QVERIFY(!splash->windowFlags().testFlag(Qt::WindowTitleHint));
  // Nothing is shown yet, so isVisible would be false for any child; isHidden tells that the
  // button itself was hidden.
  QVERIFY(splash->bbClose->isHidden());
  QCOMPARE(splash->height(), TfmAbout::kDesignedOuterHeight - 50);
  QCOMPARE(splash->palette().color(QPalette::Window), QColor(Qt::white));
  QCOMPARE(splash->laVersion->text(), QStringLiteral("Version: 1.0.3"));
  ShowSplash(*splash);
  QVERIFY(splash->isVisible());
  QVERIFY(!splash->isModal());
  const QImage image = splash->grab().toImage();
  QCOMPARE(image.pixelColor(5, 0), QColor(140, 120, 120));
  // The last row is also the last band's number only while the splash is at most 256 rows high.
  QCOMPARE(image.pixelColor(5, splash->height() - 1), TfmAbout::GradientBandColour(splash->height() - 1));
}

void TestAbout::aboutBoxIsCreatedOnceAndRepainted() {
  QWidget owner;
  TScriptedDialogs dialogs;
  // Kept by the caller, as the main window keeps its own.
  TfmAbout* fmAbout = nullptr;
  // The answer is queued before the call, so that it is there to close the box while ShowAboutBox
  // has it open.
  dialogs.ModalAnswers.push_back(CloseWhen());
  ShowAboutBox(dialogs, fmAbout, &owner, ProgramFileName());
  TfmAbout* const first = fmAbout;
  QVERIFY(first);
  QVERIFY(!first->isVisible());
  QCOMPARE(first->laVersion->text(), QStringLiteral("Version: 1.0.3"));

  // A wrong caption is planted so that the second showing passes only if it writes the version
  // again.
  first->laVersion->setText("stale");
  PaintCounter counter;
  // Installed after the first showing has ended, so only paints of the second one are counted.
  first->installEventFilter(&counter);
  QString shownVersion;
  // The wait calls this repeatedly while the box is open, so the caption is read before closing,
  // and Close is held back until a paint has arrived. The locals it refers to outlive the
  // ShowAboutBox call.
  dialogs.ModalAnswers.push_back(CloseWhen([&] {
    shownVersion = first->laVersion->text();
    return counter.paints > 0;
  }));
  ShowAboutBox(dialogs, fmAbout, &owner, ProgramFileName());
  QCOMPARE(fmAbout, first);
  QCOMPARE(shownVersion, QStringLiteral("Version: 1.0.3"));
  QCOMPARE(first->laVersion->text(), QStringLiteral("Version: 1.0.3"));
  QVERIFY(counter.paints > 0);
  first->removeEventFilter(&counter);
}

void TestAbout::linkOpensInBrowserAndBoxStays() {
  TfmAbout box;
  QStringList opened;
  // Set before the click, so the address lands in the list and no browser starts; comparing the
  // whole list also shows that one click opens it exactly once.
  box.OpenLink = [&](const QString& url) { opened << url; };
  box.show();
  QVERIFY(QTest::qWaitForWindowExposed(&box));
  QTest::mouseClick(box.laURL, Qt::LeftButton);
  QCOMPARE(opened, QStringList{QString::fromLatin1(TfmAbout::kHomePage)});
  QVERIFY(box.isVisible());
  QCOMPARE(box.laURL->cursor().shape(), Qt::PointingHandCursor);
}

// QTEST_MAIN supplies main and creates the application object that widgets need. The moc include
// follows because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestAbout)
#include "AboutTest.moc"
