// kestrelink: the window application.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Kestrelink");
  window.show();
  return app.exec();
}
