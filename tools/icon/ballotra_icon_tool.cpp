// Build-time tool: draws the application's SVG icon into the PNG files of the freedesktop
// icon theme and into the Windows .ico.
//
//   ballotra_icon_tool SVG OUT_DIR NAME
//
// writes OUT_DIR/hicolor/<n>x<n>/apps/NAME.png for every size, OUT_DIR/hicolor/scalable/apps/
// NAME.svg (a copy of the source) and OUT_DIR/NAME.ico. Exits 1 when anything fails.

#include "icon_files.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    }
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        err << "usage: ballotra_icon_tool SVG OUT_DIR NAME\n";
        return 1;
    }
    const QString svg = args[1];
    const QDir out(args[2]);
    const QString name = args[3];

    QList<QImage> images;
    for (const int size : ballotra::icon::kIconSizes) {
        const QImage image = ballotra::icon::renderSvg(svg, size);
        if (image.isNull()) {
            err << "ballotra_icon_tool: cannot draw " << svg << "\n";
            return 1;
        }
        const QString dir = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        if (!out.mkpath(dir) || !image.save(out.filePath(dir + QLatin1Char('/') + name + QStringLiteral(".png")))) {
            err << "ballotra_icon_tool: cannot write the " << size << " px icon into " << out.path() << "\n";
            return 1;
        }
        images.append(image);
    }
    const QString scalable = out.filePath(QStringLiteral("hicolor/scalable/apps/") + name + QStringLiteral(".svg"));
    out.mkpath(QStringLiteral("hicolor/scalable/apps"));
    QFile::remove(scalable);
    if (!QFile::copy(svg, scalable)) {
        err << "ballotra_icon_tool: cannot copy " << svg << "\n";
        return 1;
    }
    QFile ico(out.filePath(name + QStringLiteral(".ico")));
    const QByteArray bytes = ballotra::icon::icoFile(images);
    if (bytes.isEmpty() || !ico.open(QIODevice::WriteOnly) || ico.write(bytes) != bytes.size()) {
        err << "ballotra_icon_tool: cannot write " << ico.fileName() << "\n";
        return 1;
    }
    return 0;
}
