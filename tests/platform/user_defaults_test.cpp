#include "platform/errors.h"
#include "platform/user_defaults.h"
#include "support/temp_tree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using platform::PlatformError;
using platform::UserDefaults;

namespace {

const QString key = QStringLiteral("OmbrixScreenshotStorage");
const QVariantMap chosen{{QStringLiteral("location"), QStringLiteral("local")}};

QString writeError(UserDefaults& defaults, const QVariant& value) {
    try {
        defaults.setObject(value, key);
    } catch (const PlatformError& e) {
        return e.localizedDescription();
    }
    return QStringLiteral("(written)");
}

// While alive, this thread lacks the capabilities that let root read and write any file, so that
// permission bits hold for the test as they do for a user.
class AsPlainUser {
public:
    AsPlainUser() {
        if (capget(&header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved, sizeof lowered);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        active = capset(&header, lowered) == 0;
    }
    ~AsPlainUser() {
        if (active)
            capset(&header, saved);
    }

private:
    static int capget(__user_cap_header_struct* h, __user_cap_data_struct* d) {
        return int(::syscall(SYS_capget, h, d));
    }
    static int capset(__user_cap_header_struct* h, __user_cap_data_struct* d) {
        return int(::syscall(SYS_capset, h, d));
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool active = false;
};

} // namespace

// A choice that cannot be written fails with the system's reason, leaves the file as it was and the store
// answering as before; once the obstacle is gone, the next choice is written with every setting kept.
TEST(UserDefaults, ChoiceThatCannotBeWrittenFailsWithTheReason) {
    using Path = const QString&;
    struct Case {
        const char* name;
        std::function<void(Path)> obstruct;            // done to the settings file, undone by `clear`
        std::function<std::shared_ptr<void>()> during; // what holds while the store reads and writes
        QString reason;
        std::function<void(Path)> clear;
        bool fileStays; // the settings file is still there, so its bytes and settings must survive
    };
    auto nothing = [] { return std::shared_ptr<void>(); };
    auto replaceBy = [](auto make) {
        return [make](Path path) {
            QFile::remove(path);
            make(path);
        };
    };
    const Case cases[] = {
        {"a folder in the file's place", replaceBy([](Path path) { QDir().mkpath(path); }), nothing,
         QStringLiteral("это папка."), [](Path path) { QDir().rmdir(path); }, false},
        {"a named pipe in the file's place",
         replaceBy([](Path path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); }), nothing,
         QStringLiteral("это не обычный файл."), [](Path path) { QFile::remove(path); }, false},
        {"a file nobody may read or write", [](Path path) { QFile::setPermissions(path, {}); },
         [] { return std::shared_ptr<void>(std::make_shared<AsPlainUser>()); },
         QStringLiteral("нет прав доступа."),
         [](Path path) { QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const QString path = tree.path(QStringLiteral("Ombrix/Ombrix.conf"));
        UserDefaults(path).setObject(QByteArray("frame"), QStringLiteral("frame"));
        const QByteArray before = TempTree::read(path);
        c.obstruct(path);
        {
            const std::shared_ptr<void> held = c.during();
            UserDefaults defaults(path);
            const QString error = writeError(defaults, chosen);
            EXPECT_EQ(error, QStringLiteral("Не удалось сохранить настройки в «") + path +
                                 QStringLiteral("»: ") + c.reason);
            EXPECT_FALSE(defaults.dictionary(key).has_value());
        }
        c.clear(path);
        if (c.fileStays) {
            EXPECT_EQ(TempTree::read(path), before);
        }

        UserDefaults defaults(path);
        EXPECT_EQ(writeError(defaults, chosen), QStringLiteral("(written)"));
        const UserDefaults next(path);
        EXPECT_EQ(next.dictionary(key), chosen);
        if (c.fileStays) {
            EXPECT_EQ(next.object(QStringLiteral("frame")), QByteArray("frame"));
        }
    }
}

// A value of tens of megabytes cannot be ours: it is skipped unread in a moment, the settings around it are
// kept, and the next write leaves it out.
TEST(UserDefaults, HugeValueIsSkippedAtOnceAndTheRestKept) {
    TempTree tree;
    const QString path = tree.path(QStringLiteral("settings.ini"));
    {
        UserDefaults defaults(path);
        defaults.setObject(chosen, key);
        defaults.setObject(QByteArray("frame"), QStringLiteral("frame"));
    }
    QByteArray text = TempTree::read(path);
    text.replace("frame=", "huge=@ByteArray(" + QByteArray(40 << 20, 'x') + ")\nframe=");
    tree.write(QStringLiteral("settings.ini"), text);

    QElapsedTimer timer;
    timer.start();
    UserDefaults defaults(path);
    const qint64 elapsed = timer.elapsed();
    EXPECT_LT(elapsed, 1500) << "reading took " << elapsed << " ms";
    EXPECT_EQ(defaults.dictionary(key), chosen);
    EXPECT_EQ(defaults.object(QStringLiteral("frame")), QByteArray("frame"));
    EXPECT_FALSE(defaults.object(QStringLiteral("huge")).isValid());

    defaults.setObject(QByteArray("moved"), QStringLiteral("frame"));
    EXPECT_LT(QFileInfo(path).size(), 4096);
    const QSettings plain(path, QSettings::IniFormat);
    EXPECT_EQ(plain.value(key).toMap(), chosen);
    EXPECT_EQ(plain.value(QStringLiteral("frame")), QByteArray("moved"));
}
