#include "platform/qt/qsettings_backend.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <mutex>

namespace torvin {
namespace {

constexpr char kRootKey[] = "Software\\Halvane\\Torvin";

// Native stores without value types (the INI files used on Linux) give every value back
// as text, so numbers carry a tag of their own: "dword:<decimal>". A string that happens to
// begin with a tag is written behind the "str:" tag, which is taken off again on reading.
const QString kNumberTag = QStringLiteral("dword:");
const QString kStringTag = QStringLiteral("str:");

QString GroupOf(const std::string& key) {
    if (key == kRootKey) return {};
    QString g = QString::fromStdString(key);
    g.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return g;
}

// Names with a separator would address a subgroup instead of a value.
bool ValidName(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\") == std::string::npos;
}

std::optional<std::uint32_t> ParseNumber(QStringView text) {
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c.unicode() - '0');
    }
    if (n > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::optional<SettingValue> FromVariant(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::UInt:
            return SettingValue{static_cast<std::uint32_t>(v.toUInt())};
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: {
            bool ok = false;
            qulonglong n = v.toULongLong(&ok);
            if (!ok || n > 0xFFFFFFFFu) return std::nullopt;
            return SettingValue{static_cast<std::uint32_t>(n)};
        }
        case QMetaType::QString: {
            const QString s = v.toString();
            if (s.startsWith(kNumberTag)) {
                auto n = ParseNumber(QStringView(s).mid(kNumberTag.size()));
                if (!n) return std::nullopt;  // unreadable: the caller takes its default
                return SettingValue{*n};
            }
            if (s.startsWith(kStringTag))
                return SettingValue{s.mid(kStringTag.size()).toStdString()};
            return SettingValue{s.toStdString()};
        }
        default:
            return std::nullopt;
    }
}

QVariant ToVariant(const SettingValue& v) {
    if (const auto* n = std::get_if<std::uint32_t>(&v)) return kNumberTag + QString::number(*n);
    QString s = QString::fromStdString(std::get<std::string>(v));
    if (s.startsWith(kNumberTag) || s.startsWith(kStringTag)) s.prepend(kStringTag);
    return s;
}

class QtSettingsBackend final : public ISettingsBackend {
  public:
    bool OpenKey(const std::string& key, bool create) override {
        std::lock_guard lock(mu_);
        QSettings s = Make();
        if (s.status() != QSettings::NoError) return false;
        if (create) return s.isWritable();
        // QSettings has no empty groups: a key exists once it holds a value. The root
        // always opens; its values may simply be missing.
        const QString group = GroupOf(key);
        if (group.isEmpty()) return true;
        s.beginGroup(group);
        return !s.allKeys().isEmpty();
    }

    std::optional<SettingValue> Read(const std::string& key, const std::string& name) override {
        if (!ValidName(name)) return std::nullopt;
        std::lock_guard lock(mu_);
        QSettings s = Make();
        s.beginGroup(GroupOf(key));
        const QVariant v = s.value(QString::fromStdString(name));
        if (!v.isValid()) return std::nullopt;
        return FromVariant(v);
    }

    bool Write(const std::string& key, const std::string& name, const SettingValue& v) override {
        if (!ValidName(name)) return false;
        std::lock_guard lock(mu_);
        QSettings s = Make();
        s.beginGroup(GroupOf(key));
        s.setValue(QString::fromStdString(name), ToVariant(v));
        s.endGroup();
        s.sync();
        return s.status() == QSettings::NoError;
    }

    bool Remove(const std::string& key, const std::string& name) override {
        if (!ValidName(name)) return false;
        std::lock_guard lock(mu_);
        QSettings s = Make();
        s.beginGroup(GroupOf(key));
        s.remove(QString::fromStdString(name));
        s.endGroup();
        s.sync();
        return s.status() == QSettings::NoError;
    }

  private:
    static QSettings Make() {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Halvane"),
                         QStringLiteral("Torvin"));
    }

    std::mutex mu_;
};

}  // namespace

std::shared_ptr<ISettingsBackend> MakeQtSettingsBackend() {
    return std::make_shared<QtSettingsBackend>();
}

}  // namespace torvin
