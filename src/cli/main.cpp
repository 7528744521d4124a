#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Usage: ravikhub-cli scan FIRST LAST [--format table|json|csv]\n";
    return 0;
}
