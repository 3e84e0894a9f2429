/*
 * Wraps a GTlsDatabase in a GObject subclass that passes every chain check on to the wrapped store
 * and raises a flag when the check finds any fault. CheckedTlsStore::open builds the wrapped
 * store, either the backend's default or one read from a PEM file, and hands its reference to a
 * new wrapper. refused() then reads the flag atomically from any thread.
 */
#include "sources/checked_tls_store.h"

// GIO names a member "signals", which Qt's headers (included above) define as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QFile>

namespace movarix {
namespace {

// parent comes first, so a pointer to this struct and to its GTlsDatabase share one address, which
// the casts below rely on.
struct MovarixCheckedStore {
  GTlsDatabase parent;
  GTlsDatabase* inner;
  gint refused;  // atomic: written in the TLS handshake's thread
};
struct MovarixCheckedStoreClass {
  GTlsDatabaseClass parent;
};
G_DEFINE_TYPE(MovarixCheckedStore, movarix_checked_store, G_TYPE_TLS_DATABASE)

GTlsCertificateFlags checkedStoreVerify(GTlsDatabase* database, GTlsCertificate* chain,
                                        const gchar* purpose, GSocketConnectable* identity,
                                        GTlsInteraction* interaction, GTlsDatabaseVerifyFlags flags,
                                        GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<MovarixCheckedStore*>(database);
  const GTlsCertificateFlags result = g_tls_database_verify_chain(
      self->inner, chain, purpose, identity, interaction, flags, cancellable, error);
  // Any nonzero flag counts as a refusal, and nothing here clears it. Only a new store made by
  // open() starts again at 0.
  if (result != 0) g_atomic_int_set(&self->refused, 1);
  return result;
}

void checkedStoreFinalize(GObject* object) {
  // Releases the reference to the wrapped store that open() handed over, then lets GTlsDatabase
  // finalize itself.
  g_clear_object(&reinterpret_cast<MovarixCheckedStore*>(object)->inner);
  G_OBJECT_CLASS(movarix_checked_store_parent_class)->finalize(object);
}

void movarix_checked_store_class_init(MovarixCheckedStoreClass* type) {
  G_OBJECT_CLASS(type)->finalize = checkedStoreFinalize;
  G_TLS_DATABASE_CLASS(type)->verify_chain = checkedStoreVerify;
}

void movarix_checked_store_init(MovarixCheckedStore* self) {
  self->inner = nullptr;
  self->refused = 0;
}

}  // namespace

CheckedTlsStore::~CheckedTlsStore() {
  if (store_) g_object_unref(store_);
}

bool CheckedTlsStore::open(const QString& pemFile, QString* error) {
  GTlsDatabase* inner = nullptr;
  if (pemFile.isEmpty()) {
    inner = g_tls_backend_get_default_database(g_tls_backend_get_default());
    if (!inner) {
      error->clear();
      return false;
    }
  } else {
    GError* failure = nullptr;
    inner = g_tls_file_database_new(QFile::encodeName(pemFile).constData(), &failure);
    if (!inner) {
      *error = failure ? QString::fromUtf8(failure->message) : QString();
      if (failure) g_error_free(failure);
      return false;
    }
  }
  // A second open() releases the earlier wrapper, and with it the store it wrapped.
  if (store_) g_object_unref(store_);
  // The store takes inner's reference.
  auto* store =
      static_cast<MovarixCheckedStore*>(g_object_new(movarix_checked_store_get_type(), nullptr));
  store->inner = inner;
  store_ = &store->parent;
  return true;
}

GTlsDatabase* CheckedTlsStore::database() const { return store_; }

bool CheckedTlsStore::refused() const {
  // Before a successful open(), store_ is null and this reads as not refused.
  return store_ && g_atomic_int_get(&reinterpret_cast<MovarixCheckedStore*>(store_)->refused);
}

}  // namespace movarix
