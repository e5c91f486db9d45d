// kestrelink: the window application.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/kestrelink_app.h"
#include "ui/layout_choice.h"
#include "ui/main_window.h"
#include "ui/resources.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName("Kestrelink");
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
  int rc = QApplication::exec();
  app.exitInstance();
  return rc;
}
