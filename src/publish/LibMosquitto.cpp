/*
 * Loads libmosquitto at run time, on first need, and defines C functions with the same names and
 * signatures as <mosquitto.h>, so code written against the header links against these forwarders
 * instead of the library itself. The library is opened and every function resolved exactly once,
 * into one function-local static shared by all threads; a failure is cached there too and is never
 * retried. Each forwarder fetches that table through functions() and calls the matching pointer.
 * loadLibMosquitto() must have returned true before any forwarder runs, since functions() aborts
 * the process when loading failed.
 */
#include "publish/LibMosquitto.h"

#include <QLibrary>
#include <QStringList>

#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace publish {

namespace {

// Every function of the library the program calls. One that is not listed
// here fails to link ("undefined reference to mosquitto_..."): add it to the
// table, to bindAll() and to the forwarders below.
struct Functions {
    // Each pointer takes its type from the header's declaration, so a table entry whose type
    // disagrees with its forwarder's call fails to compile.
    decltype(&::mosquitto_lib_init) libInit = nullptr;
    decltype(&::mosquitto_new) newClient = nullptr;
    decltype(&::mosquitto_destroy) destroy = nullptr;
    decltype(&::mosquitto_int_option) intOption = nullptr;
    decltype(&::mosquitto_connect_callback_set) connectCallbackSet = nullptr;
    decltype(&::mosquitto_publish_callback_set) publishCallbackSet = nullptr;
    decltype(&::mosquitto_log_callback_set) logCallbackSet = nullptr;
    decltype(&::mosquitto_username_pw_set) usernamePwSet = nullptr;
    decltype(&::mosquitto_will_set) willSet = nullptr;
    decltype(&::mosquitto_tls_set) tlsSet = nullptr;
    decltype(&::mosquitto_connect_async) connectAsync = nullptr;
    decltype(&::mosquitto_disconnect) disconnect = nullptr;
    decltype(&::mosquitto_socket) socket = nullptr;
    decltype(&::mosquitto_want_write) wantWrite = nullptr;
    decltype(&::mosquitto_loop_read) loopRead = nullptr;
    decltype(&::mosquitto_loop_write) loopWrite = nullptr;
    decltype(&::mosquitto_loop_misc) loopMisc = nullptr;
    decltype(&::mosquitto_publish) publish = nullptr;
    decltype(&::mosquitto_strerror) strerror = nullptr;
    decltype(&::mosquitto_connack_string) connackString = nullptr;
};

// Resolves every function; names the ones missing.
QStringList bindAll(QLibrary &library, Functions &f)
{
    QStringList missing;
    // The slot's own type is the cast target, so one lambda serves every entry. A name the library
    // lacks resolves to null and is added to the list, so the error names all the missing
    // functions, not just the first.
    const auto bind = [&](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library.resolve(name));
        if (!slot)
            missing << QString::fromLatin1(name);
    };
    bind(f.libInit, "mosquitto_lib_init");
    bind(f.newClient, "mosquitto_new");
    bind(f.destroy, "mosquitto_destroy");
    bind(f.intOption, "mosquitto_int_option");
    bind(f.connectCallbackSet, "mosquitto_connect_callback_set");
    bind(f.publishCallbackSet, "mosquitto_publish_callback_set");
    bind(f.logCallbackSet, "mosquitto_log_callback_set");
    bind(f.usernamePwSet, "mosquitto_username_pw_set");
    bind(f.willSet, "mosquitto_will_set");
    bind(f.tlsSet, "mosquitto_tls_set");
    bind(f.connectAsync, "mosquitto_connect_async");
    bind(f.disconnect, "mosquitto_disconnect");
    bind(f.socket, "mosquitto_socket");
    bind(f.wantWrite, "mosquitto_want_write");
    bind(f.loopRead, "mosquitto_loop_read");
    bind(f.loopWrite, "mosquitto_loop_write");
    bind(f.loopMisc, "mosquitto_loop_misc");
    bind(f.publish, "mosquitto_publish");
    bind(f.strerror, "mosquitto_strerror");
    bind(f.connackString, "mosquitto_connack_string");
    return missing;
}

struct Loaded {
    // An empty error means every pointer in functions is set.
    QString error; // why it could not be loaded; empty once it was
    Functions functions;
};

// Loaded on first use, once, whichever thread asks first.
const Loaded &loaded()
{
    // A local static is initialised once even when threads race to it, and the result, success or
    // failure, stays for the life of the process: a library installed later is not picked up.
    static const Loaded state = [] {
        Loaded out;
        // libmosquitto.so.1 on Linux, libmosquitto.1.dylib on macOS,
        // mosquitto.dll on Windows (which has no version in the name). A
        // QLibrary going out of scope leaves the library loaded.
        QLibrary library(QStringLiteral("mosquitto"), 1);
        if (!library.load()) {
            out.error =
                QStringLiteral("Publishing needs libmosquitto, which could not be loaded: %1")
                    .arg(library.errorString());
        } else if (const QStringList missing = bindAll(library, out.functions);
                   !missing.isEmpty()) {
            out.error = QStringLiteral("The libmosquitto found (%1) lacks %2.")
                            .arg(library.fileName(), missing.join(QStringLiteral(", ")));
            // Clears the half-filled table, so pointers are never left set alongside an error.
            out.functions = {};
        }
        return out;
    }();
    return state;
}

// The broker link is made only once loadLibMosquitto() succeeded, so the
// forwarders below always find the library; getting here without it is a
// fault of the program, not of the system.
const Functions &functions()
{
    const Loaded &state = loaded();
    // Checked on every forwarded call; after the first load this is only a test of a cached
    // string.
    if (!state.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(state.error));
        // Aborts rather than calling through a null pointer.
        std::abort();
    }
    return state.functions;
}

} // namespace

// Triggers the single load if no one has yet. The error pointer may be null, and on success it is
// left untouched.
bool loadLibMosquitto(QString *error)
{
    const Loaded &state = loaded();
    if (!state.error.isEmpty() && error)
        *error = state.error;
    return state.error.isEmpty();
}

} // namespace publish

// The library's functions as <mosquitto.h> declares them, forwarded to the
// loaded library.
extern "C" {

int mosquitto_lib_init(void)
{
    // Every forwarder follows this pattern: arguments and result pass through unchanged, so the
    // library's own return codes and null results reach the caller as the library gives them.
    return publish::functions().libInit();
}

struct mosquitto *mosquitto_new(const char *id, bool clean_session, void *obj)
{
    return publish::functions().newClient(id, clean_session, obj);
}

void mosquitto_destroy(struct mosquitto *mosq)
{
    publish::functions().destroy(mosq);
}

int mosquitto_int_option(struct mosquitto *mosq, enum mosq_opt_t option, int value)
{
    return publish::functions().intOption(mosq, option, value);
}

void mosquitto_connect_callback_set(struct mosquitto *mosq,
                                    void (*on_connect)(struct mosquitto *, void *, int))
{
    publish::functions().connectCallbackSet(mosq, on_connect);
}

void mosquitto_publish_callback_set(struct mosquitto *mosq,
                                    void (*on_publish)(struct mosquitto *, void *, int))
{
    publish::functions().publishCallbackSet(mosq, on_publish);
}

void mosquitto_log_callback_set(struct mosquitto *mosq,
                                void (*on_log)(struct mosquitto *, void *, int, const char *))
{
    publish::functions().logCallbackSet(mosq, on_log);
}

int mosquitto_username_pw_set(struct mosquitto *mosq, const char *username, const char *password)
{
    return publish::functions().usernamePwSet(mosq, username, password);
}

int mosquitto_will_set(struct mosquitto *mosq, const char *topic, int payloadlen,
                       const void *payload, int qos, bool retain)
{
    return publish::functions().willSet(mosq, topic, payloadlen, payload, qos, retain);
}

int mosquitto_tls_set(struct mosquitto *mosq, const char *cafile, const char *capath,
                      const char *certfile, const char *keyfile,
                      int (*pw_callback)(char *buf, int size, int rwflag, void *userdata))
{
    return publish::functions().tlsSet(mosq, cafile, capath, certfile, keyfile, pw_callback);
}

int mosquitto_connect_async(struct mosquitto *mosq, const char *host, int port, int keepalive)
{
    return publish::functions().connectAsync(mosq, host, port, keepalive);
}

int mosquitto_disconnect(struct mosquitto *mosq)
{
    return publish::functions().disconnect(mosq);
}

int mosquitto_socket(struct mosquitto *mosq)
{
    return publish::functions().socket(mosq);
}

bool mosquitto_want_write(struct mosquitto *mosq)
{
    return publish::functions().wantWrite(mosq);
}

int mosquitto_loop_read(struct mosquitto *mosq, int max_packets)
{
    return publish::functions().loopRead(mosq, max_packets);
}

int mosquitto_loop_write(struct mosquitto *mosq, int max_packets)
{
    return publish::functions().loopWrite(mosq, max_packets);
}

int mosquitto_loop_misc(struct mosquitto *mosq)
{
    return publish::functions().loopMisc(mosq);
}

int mosquitto_publish(struct mosquitto *mosq, int *mid, const char *topic, int payloadlen,
                      const void *payload, int qos, bool retain)
{
    // The message id is written by the loaded library through mid, exactly as with a direct call.
    return publish::functions().publish(mosq, mid, topic, payloadlen, payload, qos, retain);
}

const char *mosquitto_strerror(int mosq_errno)
{
    return publish::functions().strerror(mosq_errno);
}

const char *mosquitto_connack_string(int connack_code)
{
    // Returns the library's own string, so its lifetime is whatever the library gives it.
    return publish::functions().connackString(connack_code);
}

} // extern "C"
