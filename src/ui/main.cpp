// kestrelink: the window application.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/auto_receive_question.h"
#include "ui/kestrelink_app.h"
#include "ui/layout_choice.h"
#include "ui/main_window.h"
#include "ui/resources.h"
#include "ui/transfer_dialogs.h"
#include "ui/translations.h"

namespace {

// The main window with the dialog drawn over it where it stands.
QPixmap windowWithDialog(QWidget* window, QWidget* dialog) {
  QPixmap shot = window->grab();
  if (dialog && dialog->isVisible()) {
    QPainter p(&shot);
    QPoint at = window->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0)));
    if (!window->rect().contains(QRect(at, dialog->size())))
      at = QPoint((shot.width() - dialog->width()) / 2, (shot.height() - dialog->height()) / 2);
    p.drawPixmap(at, dialog->grab());
  }
  return shot;
}

void save(const QPixmap& shot, const std::string& path) {
  if (!shot.save(QString::fromStdString(path)))
    std::fprintf(stderr, "kestrelink: cannot write %s\n", path.c_str());
}

// The transfer and log pictures of the README: a receive the window takes by itself,
// pictured a third of the way in, and the window after it.
void takeTransferPictures(kestrel::ui::MainWindow* window,
                          const kestrel::ui::AppArguments& options) {
  // The picture is of a receive the user agreed to: the question is answered yes.
  QObject::connect(window, &kestrel::ui::MainWindow::autoReceiveAsked, window,
                   [](kestrel::ui::AutoReceiveQuestion* question) {
                     QTimer::singleShot(0, question, [question] { question->accept(); });
                   });
  QObject::connect(window, &kestrel::ui::MainWindow::transferDialogOpened, window,
                   [&options, window](kestrel::ui::TransferDialog* dialog) {
                     // Watch the bar; a third of the way in, take the picture once.
                     auto* poll = new QTimer(dialog);
                     QObject::connect(
                         poll, &QTimer::timeout, dialog, [&options, window, dialog, poll] {
                           if (dialog->progressValue() < kestrel::ui::kProgressSteps / 3) return;
                           poll->stop();
                           if (!options.screenshotTransfer.empty())
                             save(windowWithDialog(window, dialog), options.screenshotTransfer);
                         });
                     poll->start(50);
                     QObject::connect(dialog, &QDialog::finished, window, [&options, window] {
                       QTimer::singleShot(300, window, [&options, window] {
                         if (!options.screenshotLog.empty())
                           save(window->grab(), options.screenshotLog);
                         QApplication::quit();
                       });
                     });
                   });
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer on the terminal before Qt starts, so that they work
  // where there is no display (over SSH, in scripts).
  switch (kestrel::ui::TextOnlyRequest(std::vector<std::string>(argv + 1, argv + argc))) {
    case kestrel::ui::TextOnlyAnswer::Help: std::fputs(kestrel::ui::kAppUsage, stdout); return 0;
    case kestrel::ui::TextOnlyAnswer::Version:
      std::printf("kestrelink %s\n", KESTREL_VERSION);
      return 0;
    case kestrel::ui::TextOnlyAnswer::None: break;
  }
  QApplication qapp(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName("Kestrelink");
  kestrel::ui::InstallTranslations(qapp);
  kestrel::ui::InitResources();
  QApplication::setWindowIcon(QIcon(":/images/kestrelink.png"));

  std::vector<std::string> args;
  const QStringList all = QApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());
  kestrel::ui::AppArguments options;
  std::string error;
  if (!kestrel::ui::ParseAppArguments(args, options, error)) {
    std::fprintf(stderr, "kestrelink: %s\n\n%s", error.c_str(), kestrel::ui::kAppUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kestrel::ui::kAppUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("kestrelink %s\n", KESTREL_VERSION);
    return 0;
  }

  kestrel::ui::KestrelinkApp app(options);
  if (!app.rootProblem().empty()) {
    std::fprintf(stderr, "kestrelink: %s\n", app.rootProblem().c_str());
    return 2;
  }
  if (!app.initInstance()) return 1;

  if (!options.screenshot.empty()) {
    // Once the window has been laid out and painted: save it and end.
    QTimer::singleShot(500, [&] {
      QPixmap shot = app.mainWindow()->grab();
      if (!shot.save(QString::fromStdString(options.screenshot)))
        std::fprintf(stderr, "kestrelink: cannot write %s\n", options.screenshot.c_str());
      QApplication::quit();
    });
  }
  if (!options.screenshotTransfer.empty() || !options.screenshotLog.empty())
    takeTransferPictures(app.mainWindow(), options);
  int rc = QApplication::exec();
  app.exitInstance();
  return rc;
}
