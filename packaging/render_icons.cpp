// kv-render-icons OUTDIR: writes the windows' icons as the package installs
// them, from the same drawings the windows use:
// OUTDIR/<size>x<size>/apps/<id>.png for the hicolor sizes and
// OUTDIR/scalable/apps/<id>.svg (the layout of share/icons/hicolor).
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

#include "boottool/ui/boot_app_icon.h"
#include "common/qt/drawn_icon.h"
#include "pd/ui/pd_app_icon.h"
#include "rfconfig/ui/rf_icon.h"

namespace {

// Pairs the name the icon is installed under, used as both the file stem and the SVG title, with
// the drawing the window itself uses.
struct IconFile {
    const char* id;
    kv::qt::IconPicture paint;
};

const IconFile kIcons[] = {
    {"org.kvtools.BootTool", kv::boot::ui::paintAppIcon},
    {"org.kvtools.ProductionDownloader", kv::pd::ui::paintAppIcon},
    {"org.kvtools.RfConfig", kv::rf::ui::paintAppIcon},
};

// Pixel sizes of the hicolor PNGs: each icon is drawn once per size, so the three icons give 21
// PNG files and 3 SVG files.
const int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Draws the icon once at scale 1.0 into a 32 by 32 SVG whose view box matches that size, so
// drawing units map one to one; false when the painter cannot begin or end() reports a failure.
bool writeSvg(const QString& path, const IconFile& icon) {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(32, 32));
    svg.setViewBox(QRectF(0, 0, 32, 32));
    svg.setTitle(QString::fromUtf8(icon.id));
    QPainter p;
    if (!p.begin(&svg)) return false;
    p.setRenderHint(QPainter::Antialiasing);
    icon.paint(p, 1.0);
    return p.end();
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built so the tool needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication is built because it removes its own options from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-render-icons OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const IconFile& icon : kIcons) {
        for (int size : kSizes) {
            const QString dir = QString("%1x%1/apps").arg(size);
            const QString path = out.filePath(dir + "/" + icon.id + ".png");
            // mkpath is relative to OUTDIR and also succeeds when the folder exists; the first
            // file that fails stops the tool with 1, and files already written stay.
            if (!out.mkpath(dir) || !kv::qt::drawnIconPixmap(size, icon.paint).save(path, "PNG")) {
                std::fprintf(stderr, "kv-render-icons: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        const QString svgPath = out.filePath(QString("scalable/apps/") + icon.id + ".svg");
        if (!out.mkpath("scalable/apps") || !writeSvg(svgPath, icon)) {
            std::fprintf(stderr, "kv-render-icons: cannot write %s\n", qPrintable(svgPath));
            return 1;
        }
    }
    return 0;
}
