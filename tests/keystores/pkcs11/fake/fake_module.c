/* A small PKCS#11 module for tests: one slot, one token, a configurable
 * number of objects, scriptable answers, and counters of the calls made.
 * Built twice: with the platform's C layout, and with FAKE_PACKED (4-byte
 * CK_ULONG, structures packed to 1 byte) as Windows modules are. */
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#ifdef FAKE_PACKED
/* Fixed at 32 bits because unsigned long has 8 bytes on an LP64 host. The packing pushed below
   must cover every structure up to the matching pop. */
typedef uint32_t ULONG_T;
#pragma pack(push, 1)
#else
typedef unsigned long ULONG_T;
#endif

typedef ULONG_T RV;
typedef struct { unsigned char major, minor; } VERSION;
typedef struct {
  void *create, *destroy, *lock, *unlock;
  ULONG_T flags;
  void* reserved;
} INIT_ARGS;
typedef struct {
  VERSION cryptokiVersion;
  unsigned char manufacturerID[32];
  ULONG_T flags;
  unsigned char libraryDescription[32];
  VERSION libraryVersion;
} INFO;
typedef struct {
  unsigned char slotDescription[64];
  unsigned char manufacturerID[32];
  ULONG_T flags;
  VERSION hw, fw;
} SLOT_INFO;
typedef struct {
  unsigned char label[32], manufacturerID[32], model[16], serialNumber[16];
  ULONG_T flags, maxSess, sess, maxRw, rw, maxPin, minPin, totPub, freePub, totPriv, freePriv;
  VERSION hw, fw;
  unsigned char utcTime[16];
} TOKEN_INFO;
typedef struct { ULONG_T slotID, state, flags, deviceError; } SESSION_INFO;
/* Callers pass arrays of these, so both sides must agree on the stride: with 8-byte pointers, 4 +
   8 + 4 = 16 bytes packed and 24 in the LP64 C layout. */
typedef struct {
  ULONG_T type;
  void* pValue;
  ULONG_T ulValueLen;
} ATTRIBUTE;
typedef struct { ULONG_T minKey, maxKey, flags; } MECH_INFO;
typedef struct {
  VERSION version;
  /* An entry's index is its place in the standard's function list, and C_GetFunctionList fills the
     table by these numbers. */
  void* f[68];
} FUNCTION_LIST;

#ifdef FAKE_PACKED
#pragma pack(pop)
#endif

/* Keeps the symbol visible in the shared object even when the default visibility is hidden. */
#define EXPORT __attribute__((visibility("default")))

/* --- the test's controls (read and written through fake_control) --- */
enum {
  K_INIT_REFUSE,    /* 1: CANT_LOCK when callbacks are given; 2: also for any flags */
  K_INIT_CALLS,
  K_FINALIZE_CALLS,
  K_LOGIN_CALLS,
  K_LOGOUT_CALLS,
  K_TOKEN_FLAGS,
  K_OBJECTS,        /* number of objects on the token */
  K_FIND_CALLS,
  K_EVENTS,         /* queued slot events */
  K_WAIT_CALLS,
  K_LOGGED_IN,
  K_VERSION_MAJOR,
  K_INIT_FLAGS,     /* flags of the last C_Initialize arguments, or 99 for none */
  K_LOGIN_DELAY_MS, /* how long C_Login takes, like a token's PIN pad */
  K_COUNT
};
static long g[K_COUNT];
/* Kept outside g, so fake_control cannot reach it; C_Initialize, C_Finalize and fake_reset change
   it. */
static int g_initialized;
/* The counters are read by the test while module calls run on other threads. */
#define GET(k) __atomic_load_n(&g[k], __ATOMIC_SEQ_CST)
#define INC(k) __atomic_add_fetch(&g[k], 1, __ATOMIC_SEQ_CST)

/* Returns the current value on a read and the previous one on a write. A key outside the table
   gives -1 and changes nothing. */
EXPORT long fake_control(int key, long value, int set) {
  if (key < 0 || key >= K_COUNT) return -1;
  return set ? __atomic_exchange_n(&g[key], value, __ATOMIC_SEQ_CST) : GET(key);
}

/* Clears the counters and settings together, so a test has to reset first and set its controls
   afterwards. The search position and the next session handle are not touched. */
EXPORT void fake_reset(void) {
  memset(g, 0, sizeof g);
  g[K_TOKEN_FLAGS] = 0x4 | 0x400; /* login required, token initialized */
  g[K_OBJECTS] = 3;
  g[K_VERSION_MAJOR] = 2;
  g_initialized = 0;
}

/* Fills a fixed-width text field: blanks up to n, no terminating zero, and longer text is cut.
   "fake slot" in 64 bytes is 9 characters and 55 blanks. */
static void pad(unsigned char* dst, size_t n, const char* s) {
  memset(dst, ' ', n);
  memcpy(dst, s, strlen(s) < n ? strlen(s) : n);
}

/* The ID differs from the slot's position 0 in the list, so a caller that passes a position where
   an ID belongs gets error 3. */
#define SLOT_ID 7
#define SESSION 0x51

EXPORT RV C_Initialize(void* p) {
  INIT_ARGS* a = (INIT_ARGS*)p;
  /* Major version 0 means the controls were not set up yet, as after loading. This has to run
     before the counter goes up, or the reset would clear it. Setting the version to 0 by hand
     triggers the same reset. */
  if (!g[K_VERSION_MAJOR]) fake_reset();
  /* Counted before the refusals, so failed attempts show too. With K_INIT_REFUSE at 2, a caller
     trying callbacks, then flags alone, then a null argument succeeds on the third call, and the
     counter reads 3. */
  INC(K_INIT_CALLS);
  g[K_INIT_FLAGS] = a ? (long)a->flags : 99;
  if (a && g[K_INIT_REFUSE] >= 1 && a->create) return 0xA;
  if (a && g[K_INIT_REFUSE] >= 2 && a->flags) return 0xA;
  if (g_initialized) return 0x191;
  g_initialized = 1;
  return 0;
}
EXPORT RV C_Finalize(void* p) {
  (void)p;
  /* Succeeds whether or not the module was initialized. K_LOGGED_IN keeps its value, so a login
     outlasts finalizing here. */
  INC(K_FINALIZE_CALLS);
  g_initialized = 0;
  return 0;
}
EXPORT RV C_GetInfo(INFO* i) {
  memset(i, 0, sizeof *i);
  /* Taken from the controls, so a test can change the version reported here while the function
     list keeps saying 2.20. */
  i->cryptokiVersion.major = (unsigned char)g[K_VERSION_MAJOR];
  i->cryptokiVersion.minor = 20;
  pad(i->manufacturerID, 32, "Ovik tests");
  pad(i->libraryDescription, 32, "fake module");
  return 0;
}
EXPORT RV C_GetSlotList(unsigned char present, ULONG_T* list, ULONG_T* count) {
  (void)present;
  if (list) {
    /* A null list only asks for the count. With a list that is too small the call fails and leaves
       *count as the caller set it. */
    if (*count < 1) return 0x150;
    list[0] = SLOT_ID;
  }
  *count = 1;
  return 0;
}
EXPORT RV C_GetSlotInfo(ULONG_T slot, SLOT_INFO* s) {
  if (slot != SLOT_ID) return 3;
  memset(s, 0, sizeof *s);
  pad(s->slotDescription, 64, "fake slot");
  pad(s->manufacturerID, 32, "Ovik tests");
  s->flags = 1;
  return 0;
}
EXPORT RV C_GetTokenInfo(ULONG_T slot, TOKEN_INFO* t) {
  if (slot != SLOT_ID) return 3;
  memset(t, 0, sizeof *t);
  pad(t->label, 32, "fake token");
  pad(t->manufacturerID, 32, "Ovik tests");
  pad(t->model, 16, "fake model");
  pad(t->serialNumber, 16, "0123456789");
  t->flags = (ULONG_T)g[K_TOKEN_FLAGS];
  t->maxPin = 64;
  t->minPin = 4;
  return 0;
}
EXPORT RV C_GetMechanismList(ULONG_T slot, ULONG_T* list, ULONG_T* count) {
  /* The entries have the module's own CK_ULONG width, so the copy below takes 12 bytes in the
     packed build and 24 on LP64. */
  static const ULONG_T mechs[] = {0x1, 0x40, 0x1041};
  (void)slot;
  if (list) {
    if (*count < 3) return 0x150;
    memcpy(list, mechs, sizeof mechs);
  }
  *count = 3;
  return 0;
}
EXPORT RV C_GetMechanismInfo(ULONG_T slot, ULONG_T type, MECH_INFO* info) {
  (void)slot;
  if (type == 0x40) return 0x70; /* one mechanism without information */
  /* The minimum depends on the type, 1025 for mechanism 0x1, so a caller that mixes up the answers
     of two mechanisms can be noticed. */
  info->minKey = 1024 + type;
  info->maxKey = 4096;
  info->flags = 0x800;
  return 0;
}
EXPORT RV C_OpenSession(ULONG_T slot, ULONG_T flags, void* app, void* notify, ULONG_T* h) {
  (void)flags, (void)app, (void)notify;
  if (slot != SLOT_ID) return 3;
  /* Handles count up from 0x51 across sessions and resets, so a new session does not get the
     number of a closed one. */
  static ULONG_T next = SESSION;
  *h = next++;
  return 0;
}
EXPORT RV C_CloseSession(ULONG_T h) { (void)h; return 0; }
EXPORT RV C_GetSessionInfo(ULONG_T h, SESSION_INFO* s) {
  (void)h;
  memset(s, 0, sizeof *s);
  s->slotID = SLOT_ID;
  return 0;
}
EXPORT RV C_Login(ULONG_T h, ULONG_T user, unsigned char* pin, ULONG_T len) {
  (void)h, (void)user;
  INC(K_LOGIN_CALLS);
  /* The delay comes after the call is counted and before the PIN is looked at, so a test on
     another thread can see from K_LOGIN_CALLS that a login is under way. */
  if (GET(K_LOGIN_DELAY_MS) > 0) usleep((useconds_t)(GET(K_LOGIN_DELAY_MS) * 1000));
  if (g[K_TOKEN_FLAGS] & 0x100) { /* PIN pad: the PIN must not come from the host */
    if (pin || len) return 7;
  } else if (!(len == 4 && pin && memcmp(pin, "1234", 4) == 0)) {
    return 0xA0;
  }
  g[K_LOGGED_IN] = 1;
  return 0;
}
EXPORT RV C_Logout(ULONG_T h) {
  (void)h;
  INC(K_LOGOUT_CALLS);
  /* A logout without a login fails but has already been counted. */
  if (!g[K_LOGGED_IN]) return 0x101;
  g[K_LOGGED_IN] = 0;
  return 0;
}

/* One position for the whole module: C_FindObjectsInit on one session restarts a search running on
   another. The search template is ignored, so a search returns every object. */
static long g_find_pos;
EXPORT RV C_FindObjectsInit(ULONG_T h, ATTRIBUTE* t, ULONG_T n) {
  (void)h, (void)t, (void)n;
  g_find_pos = 0;
  return 0;
}
EXPORT RV C_FindObjects(ULONG_T h, ULONG_T* out, ULONG_T max, ULONG_T* count) {
  (void)h;
  INC(K_FIND_CALLS);
  /* Hands out at most max handles and moves on. With 3 objects and max 2 the calls give 100 and
     101, then 102, then a count of 0, which ends the search. */
  ULONG_T n = 0;
  while (n < max && g_find_pos < g[K_OBJECTS]) out[n++] = (ULONG_T)(100 + g_find_pos++);
  *count = n;
  return 0;
}
EXPORT RV C_FindObjectsFinal(ULONG_T h) { (void)h; return 0; }

/* Object 100 + i: a private EC key labelled "key<i>". */
EXPORT RV C_GetAttributeValue(ULONG_T h, ULONG_T obj, ATTRIBUTE* t, ULONG_T n) {
  (void)h;
  /* Valid handles run from 100 up to 100 + K_OBJECTS - 1, so lowering the count makes the last
     objects disappear. */
  if (obj < 100 || obj >= (ULONG_T)(100 + g[K_OBJECTS])) return 0x82;
  RV rv = 0;
  /* A failing attribute does not stop the loop: the others are still answered, and rv keeps the
     code of the last failure. */
  for (ULONG_T i = 0; i < n; ++i) {
    unsigned char buf[16];
    ULONG_T len;
    ULONG_T v;
    switch (t[i].type) {
      case 0x0: v = 3; memcpy(buf, &v, sizeof v); len = sizeof v; break;   /* CKO_PRIVATE_KEY */
      case 0x100: v = 3; memcpy(buf, &v, sizeof v); len = sizeof v; break; /* CKK_EC */
      /* Only the last digit of the position is used, so object 113 is "key3" and labels repeat
         after ten objects. */
      case 0x3: len = (ULONG_T)(3 + 1); memcpy(buf, "key", 3); buf[3] = (unsigned char)('0' + (obj - 100) % 10); break;
      /* The length of all one bits marks this attribute as unavailable. The continue is needed
         because len has no value here. */
      default: t[i].ulValueLen = (ULONG_T)-1; rv = 0x12; continue;
    }
    /* A null pointer asks for the length, so the caller can allocate and call again. */
    if (!t[i].pValue) {
      t[i].ulValueLen = len;
    } else if (t[i].ulValueLen < len) {
      t[i].ulValueLen = (ULONG_T)-1;
      rv = 0x150;
    } else {
      memcpy(t[i].pValue, buf, len);
      t[i].ulValueLen = len;
    }
  }
  return rv;
}

EXPORT RV C_WaitForSlotEvent(ULONG_T flags, ULONG_T* slot, void* reserved) {
  (void)flags, (void)reserved;
  INC(K_WAIT_CALLS);
  /* Takes an event first and puts it back if there was none, so two threads cannot both take the
     last one. With one event queued the counter goes 1 to 0 and succeeds, then 0 to -1 and back to
     0 without an event. The call does not block, whatever the flags. */
  if (__atomic_sub_fetch(&g[K_EVENTS], 1, __ATOMIC_SEQ_CST) < 0) {
    INC(K_EVENTS);
    return 0x8; /* CKR_NO_EVENT */
  }
  *slot = SLOT_ID;
  return 0;
}

static RV NotSupported(void) { return 0x54; }

EXPORT RV C_GetFunctionList(FUNCTION_LIST** pp);

/* Owned by the module and the same for each call, so callers must not free or change it. */
static FUNCTION_LIST g_list;

EXPORT RV C_GetFunctionList(FUNCTION_LIST** pp) {
  if (!pp) return 7;
  g_list.version.major = 2;
  g_list.version.minor = 20;
  /* Each entry gets a function first, so none is null; the assignments below must come after this
     loop or they would be overwritten. */
  for (int i = 0; i < 68; ++i) g_list.f[i] = (void*)NotSupported;
  g_list.f[0] = (void*)C_Initialize;
  g_list.f[1] = (void*)C_Finalize;
  g_list.f[2] = (void*)C_GetInfo;
  g_list.f[3] = (void*)C_GetFunctionList;
  g_list.f[4] = (void*)C_GetSlotList;
  g_list.f[5] = (void*)C_GetSlotInfo;
  g_list.f[6] = (void*)C_GetTokenInfo;
  g_list.f[7] = (void*)C_GetMechanismList;
  g_list.f[8] = (void*)C_GetMechanismInfo;
  g_list.f[12] = (void*)C_OpenSession;
  g_list.f[13] = (void*)C_CloseSession;
  g_list.f[15] = (void*)C_GetSessionInfo;
  g_list.f[18] = (void*)C_Login;
  g_list.f[19] = (void*)C_Logout;
  g_list.f[24] = (void*)C_GetAttributeValue;
  g_list.f[26] = (void*)C_FindObjectsInit;
  g_list.f[27] = (void*)C_FindObjects;
  g_list.f[28] = (void*)C_FindObjectsFinal;
  g_list.f[67] = (void*)C_WaitForSlotEvent;
  *pp = &g_list;
  return 0;
}
