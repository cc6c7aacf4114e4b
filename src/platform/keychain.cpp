#include "keychain.h"

#include <functional>
#include <libsecret/secret.h>

namespace platform {
namespace {

// Items are keyed by the two attributes alone, whichever program wrote them.
const SecretSchema genericPassword = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

// One libsecret call: its attributes, a cancellable that `stop` triggers, and the error it may leave.
class Call {
public:
    Call(const Keychain::Item& item, std::stop_token stop)
        : service(item.service.toUtf8()), account(item.account.toUtf8()), cancellable(g_cancellable_new()),
          stopping(std::move(stop), [c = cancellable.get()] { g_cancellable_cancel(G_CANCELLABLE(c)); }) {}
    ~Call() { g_clear_error(&error); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancel() const { return G_CANCELLABLE(cancellable.get()); }
    GHashTable* attributes() const {
        return secret_attributes_build(&genericPassword, "service", service.constData(), "account",
                                       account.constData(), nullptr);
    }

    const QByteArray service;
    const QByteArray account;
    GError* error = nullptr;

private:
    std::unique_ptr<void, GObjectUnref> cancellable;
    std::stop_callback<std::function<void()>> stopping;
};

Value secretValue(const QByteArray& data) {
    return Value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
}

class SecretServiceKeychain final : public Keychain {
public:
    std::optional<QByteArray> read(const Item& item, std::stop_token stop) override {
        Call call(item, std::move(stop));
        const Value value(secret_password_lookup_binary_sync(&genericPassword, call.cancel(), &call.error,
                                                             "service", call.service.constData(), "account",
                                                             call.account.constData(), nullptr));
        if (!value)
            return std::nullopt;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return QByteArray(bytes, qsizetype(length));
    }

    Result update(const Item& item, const QByteArray& data, std::stop_token stop) override {
        Call call(item, std::move(stop));
        GHashTable* attributes = call.attributes();
        GList* items = secret_service_search_sync(nullptr, &genericPassword, attributes,
                                                  SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                                  call.cancel(), &call.error);
        g_hash_table_unref(attributes);
        if (call.error)
            return Result::refused;
        if (!items)
            return Result::itemNotFound;
        const Value value = secretValue(data);
        bool stored = true;
        for (GList* entry = items; entry; entry = entry->next) {
            if (stored && !secret_item_set_secret_sync(SECRET_ITEM(entry->data), value.get(), call.cancel(),
                                                       &call.error))
                stored = false;
        }
        g_list_free_full(items, g_object_unref);
        return stored ? Result::success : Result::refused;
    }

    Result add(const Item& item, const QByteArray& data, std::stop_token stop) override {
        Call call(item, std::move(stop));
        const Value value = secretValue(data);
        // The default collection is the login keyring: readable only while the user's session has it
        // unlocked.
        const bool stored = secret_password_store_binary_sync(
            &genericPassword, SECRET_COLLECTION_DEFAULT, call.service.constData(), value.get(), call.cancel(),
            &call.error, "service", call.service.constData(), "account", call.account.constData(), nullptr);
        return stored ? Result::success : Result::refused;
    }

    Result remove(const Item& item, std::stop_token stop) override {
        Call call(item, std::move(stop));
        const bool removed = secret_password_clear_sync(&genericPassword, call.cancel(), &call.error,
                                                        "service", call.service.constData(), "account",
                                                        call.account.constData(), nullptr);
        if (removed)
            return Result::success;
        return call.error ? Result::refused : Result::itemNotFound;
    }
};

} // namespace

std::shared_ptr<Keychain> Keychain::secretService() {
    return std::make_shared<SecretServiceKeychain>();
}

} // namespace platform
