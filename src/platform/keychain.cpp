/*
 * Reads, replaces, adds and removes secrets through libsecret, which is opened at run time instead
 * of being linked. Each operation first asks SecretLibrary for the function table and gives up
 * when there is none, then builds a Call that holds its UTF-8 names, cancellable and error until
 * the operation returns. The library's answer is then reduced to an optional or a Result. The
 * deleters use the same table, so the objects they own can only come from a successful load.
 */
#include "keychain.h"

#include <dlfcn.h>
#include <functional>
#include <libsecret/secret.h>
#include <optional>
#include <type_traits>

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

// libsecret, and the GLib object and I/O libraries it brings, are loaded at the first keychain operation
// instead of at start: most runs never publish, and every run would otherwise hold their pages. The calls
// go through this table, resolved from libsecret and what it links.
struct SecretLibrary {
    // decltype takes only the type of each function, so the compiler checks calls against the real
    // signatures while no reference to the library is left for the linker.
    decltype(&secret_password_lookup_binary_sync) passwordLookupBinary;
    decltype(&secret_password_store_binary_sync) passwordStoreBinary;
    decltype(&secret_password_clear_sync) passwordClear;
    decltype(&secret_service_search_sync) serviceSearch;
    decltype(&secret_item_set_secret_sync) itemSetSecret;
    decltype(&secret_attributes_build) attributesBuild;
    decltype(&secret_value_new) valueNew;
    decltype(&secret_value_get) valueGet;
    decltype(&secret_value_unref) valueUnref;
    decltype(&g_cancellable_new) cancellableNew;
    decltype(&g_cancellable_cancel) cancellableCancel;
    decltype(&g_object_unref) objectUnref;
    decltype(&g_hash_table_unref) hashTableUnref;
    decltype(&g_list_free_full) listFreeFull;
    decltype(&g_error_free) errorFree;

    // None when libsecret cannot be loaded: every operation is then refused, as by a store that is not there.
    static const SecretLibrary* get() {
        // Initialized once, even when several threads arrive together. A failed load is remembered
        // as well, so later operations are refused without another attempt.
        static const std::optional<SecretLibrary> library = load();
        return library ? &*library : nullptr;
    }

private:
    static std::optional<SecretLibrary> load() {
        // Never closed: GLib's types stay registered once made.
        void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return std::nullopt;
        SecretLibrary library{};
        bool complete = true;
        // Casts each address to the type of the field it fills. dlsym on this handle also searches
        // the libraries libsecret depends on, which is how the g_ names are found. One missing
        // name turns complete false for good.
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            complete = complete && function;
        };
        bind(library.passwordLookupBinary, "secret_password_lookup_binary_sync");
        bind(library.passwordStoreBinary, "secret_password_store_binary_sync");
        bind(library.passwordClear, "secret_password_clear_sync");
        bind(library.serviceSearch, "secret_service_search_sync");
        bind(library.itemSetSecret, "secret_item_set_secret_sync");
        bind(library.attributesBuild, "secret_attributes_build");
        bind(library.valueNew, "secret_value_new");
        bind(library.valueGet, "secret_value_get");
        bind(library.valueUnref, "secret_value_unref");
        bind(library.cancellableNew, "g_cancellable_new");
        bind(library.cancellableCancel, "g_cancellable_cancel");
        bind(library.objectUnref, "g_object_unref");
        bind(library.hashTableUnref, "g_hash_table_unref");
        bind(library.listFreeFull, "g_list_free_full");
        bind(library.errorFree, "g_error_free");
        // A partly filled table is dropped whole, so callers test only the table pointer and not
        // each function.
        if (!complete)
            return std::nullopt;
        return library;
    }
};

// unique_ptr does not call its deleter for null, so the table is dereferenced here only when there
// is an object to release, and by then it has been loaded.
struct GObjectUnref {
    void operator()(void* object) const { SecretLibrary::get()->objectUnref(object); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { SecretLibrary::get()->valueUnref(value); }
};
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

// One libsecret call: its attributes, a cancellable that `stop` triggers, and the error it may leave.
class Call {
public:
    // The names are converted once and kept as members, because the library calls receive bare
    // pointers into them that must stay valid until the call returns.
    Call(const SecretLibrary& secret, const Keychain::Item& item, std::stop_token stop)
        : secret(secret), service(item.service.toUtf8()), account(item.account.toUtf8()),
          cancellable(secret.cancellableNew()), stopping(std::move(stop), [&secret, c = cancellable.get()] {
              secret.cancellableCancel(static_cast<GCancellable*>(c));
          }) {}
    // Runs after the operation has looked at the error to choose its result.
    ~Call() {
        if (error)
            secret.errorFree(error);
    }
    // A copy would free the same error twice.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancel() const { return static_cast<GCancellable*>(cancellable.get()); }
    // Builds a new table on each call, and the caller has to release it. The closing nullptr ends
    // the variable argument list.
    GHashTable* attributes() const {
        return secret.attributesBuild(&genericPassword, "service", service.constData(), "account",
                                      account.constData(), nullptr);
    }
    // The length is passed explicitly, so data containing zero bytes is stored in full.
    Value value(const QByteArray& data) const {
        return Value(secret.valueNew(data.constData(), data.size(), "application/octet-stream"));
    }

    const SecretLibrary& secret;
    const QByteArray service;
    const QByteArray account;
    // Filled by the library when a call fails. GLib expects it to be null on entry, so once it is
    // set it must not be passed to another call.
    GError* error = nullptr;

private:
    // Must stay declared before stopping. If stop was already requested, the callback runs inside
    // the constructor and needs the cancellable to exist. On destruction the callback goes first,
    // waiting for a run in progress on another thread, and only then is the cancellable released.
    std::unique_ptr<void, GObjectUnref> cancellable;
    std::stop_callback<std::function<void()>> stopping;
};

class SecretServiceKeychain final : public Keychain {
public:
    std::optional<QByteArray> read(const Item& item, std::stop_token stop) override {
        const SecretLibrary* secret = SecretLibrary::get();
        if (!secret)
            return std::nullopt;
        Call call(*secret, item, std::move(stop));
        const Value value(secret->passwordLookupBinary(&genericPassword, call.cancel(), &call.error,
                                                       "service", call.service.constData(), "account",
                                                       call.account.constData(), nullptr));
        // A missing item, a failure and a cancelled wait all end here, and the caller cannot tell
        // them apart.
        if (!value)
            return std::nullopt;
        // The bytes belong to value, so they are copied into the result before value is released
        // on return.
        gsize length = 0;
        const gchar* bytes = secret->valueGet(value.get(), &length);
        return QByteArray(bytes, qsizetype(length));
    }

    // Changes the secret on the items found instead of storing a new one, which keeps their labels
    // and other attributes. SECRET_SEARCH_ALL brings in duplicates under the same service and
    // account, so that none is left holding the old data.
    Result update(const Item& item, const QByteArray& data, std::stop_token stop) override {
        const SecretLibrary* secret = SecretLibrary::get();
        if (!secret)
            return Result::refused;
        Call call(*secret, item, std::move(stop));
        GHashTable* attributes = call.attributes();
        GList* items = secret->serviceSearch(nullptr, &genericPassword, attributes,
                                             SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                             call.cancel(), &call.error);
        secret->hashTableUnref(attributes);
        // The list is null both after a failure and when nothing matched, so the error has to be
        // checked first.
        if (call.error)
            return Result::refused;
        if (!items)
            return Result::itemNotFound;
        const Value value = call.value(data);
        bool stored = true;
        // After the first failure the remaining items are skipped, but earlier ones keep the new
        // data: with three items and a failure on the second, the first is changed, the third is
        // not, and the result is refused.
        for (GList* entry = items; entry; entry = entry->next) {
            if (stored && !secret->itemSetSecret(static_cast<SecretItem*>(entry->data), value.get(),
                                                 call.cancel(), &call.error))
                stored = false;
        }
        // Releases the reference held on each item along with the list nodes.
        secret->listFreeFull(items, secret->objectUnref);
        return stored ? Result::success : Result::refused;
    }

    // The service name doubles as the item's visible label. If the collection already has an item
    // with the same attributes, the store replaces it instead of reporting a duplicate.
    Result add(const Item& item, const QByteArray& data, std::stop_token stop) override {
        const SecretLibrary* secret = SecretLibrary::get();
        if (!secret)
            return Result::refused;
        Call call(*secret, item, std::move(stop));
        const Value value = call.value(data);
        // The default collection is the login keyring: readable only while the user's session has it
        // unlocked.
        const bool stored = secret->passwordStoreBinary(
            &genericPassword, SECRET_COLLECTION_DEFAULT, call.service.constData(), value.get(), call.cancel(),
            &call.error, "service", call.service.constData(), "account", call.account.constData(), nullptr);
        return stored ? Result::success : Result::refused;
    }

    Result remove(const Item& item, std::stop_token stop) override {
        const SecretLibrary* secret = SecretLibrary::get();
        if (!secret)
            return Result::refused;
        Call call(*secret, item, std::move(stop));
        const bool removed =
            secret->passwordClear(&genericPassword, call.cancel(), &call.error, "service",
                                  call.service.constData(), "account", call.account.constData(), nullptr);
        if (removed)
            return Result::success;
        // The clear call returns false both when nothing matched and when it failed; only the
        // error separates the two. A cancelled call sets it and so counts as refused.
        return call.error ? Result::refused : Result::itemNotFound;
    }
};

} // namespace

// The object holds no state, and creating it does not load libsecret; that waits for the first
// operation.
std::shared_ptr<Keychain> Keychain::secretService() {
    return std::make_shared<SecretServiceKeychain>();
}

} // namespace platform
