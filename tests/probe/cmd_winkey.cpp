// Probe commands of the Windows provider's key (user key containers under
// $XDG_DATA_HOME/ovik/certstore). One invocation runs its steps in order on
// one key:
//   winkey STEP... [--option NAME=0|1]...
//     import FILE [--exportable] [--protect PW] [--container NAME] [--alg rsa|dsa|ec]
//         a DER private key (the default: RSA); --exportable or --protect
//         load it exportable or PIN-protected into a new container.
//     public FILE [--alg rsa|ec]   a DER public key (ec: the curve is P-256)
//     gen BITS                     a new RSA key in a new container
//     export public|secret         the bytes in hex ("-" when empty)
//     prop NAME [--set HEX]        "NAME HEX" after the optional set
//     persist | reset              keep the container | reset the key
//   After import, public and gen: "container NAME" and "provider NAME"
//   ("-" for none). A failure prints "error: CODE MESSAGE" and exits 1.
//   --option sets a provider option by its name (ExportableGeneratedKeys, ...).
//   winkey support OP ALG [--mode M] [--key win32|builtin|none] [--option NAME=0|1]...
//     "operation 0|1", "algorithm 0|1", "class N" and "default-key-size",
//     "block-size", "digest-size" in hex ("-" when empty); ALG is a number
//     (0x7401 or 29697).
#include <cstdio>
#include <memory>
#include <string>

#include "crypto/front/provider_manager.h"
#include "crypto/provider/provider_props.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "probe.h"

namespace ovik::probe {
namespace {

const char* kUsage =
    "winkey (import FILE [--exportable] [--protect PW] [--container NAME] [--alg rsa|dsa|ec] | public FILE "
    "[--alg rsa|ec] | gen BITS | export public|secret | prop NAME [--set HEX] | persist | reset)... "
    "[--option NAME=0|1]... | winkey support OP ALG [--mode M] [--key win32|builtin|none] [--option NAME=0|1]...";

std::string HexOrDash(const ByteArray& v) { return v.empty() ? "-" : BinaryToHexLower(v); }

int32_t AlgorithmOf(const std::string& name) {
  if (name == "rsa") return 0x7401;
  if (name == "dsa") return 0x7402;
  if (name == "ec") return 0x7405;
  return 0;
}

void PrintNames(TElWin32CryptoKey& k) {
  const ByteArray c = k.GetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME()), p = k.GetKeyProp(SB_KEYPROP_WIN32_PROVNAME());
  PrintLine("container " + (c.empty() ? std::string("-") : std::string(c.begin(), c.end())));
  PrintLine("provider " + (p.empty() ? std::string("-") : std::string(p.begin(), p.end())));
}

int RunSupport(TElWin32CryptoProvider& p, const Args& a, size_t i) {
  if (i + 2 > a.size()) return Usage(kUsage);
  const int32_t op = std::stoi(a[i]);
  const int32_t alg = int32_t(std::stol(a[i + 1], nullptr, 0));
  int32_t mode = 0;
  std::string keyKind = "none";
  for (i += 2; i < a.size(); ++i) {
    if (a[i] == "--mode" && i + 1 < a.size()) mode = std::stoi(a[++i]);
    else if (a[i] == "--key" && i + 1 < a.size()) keyKind = a[++i];
    else return Usage(kUsage);
  }
  std::unique_ptr<TElCustomCryptoKey> key;
  TElCustomCryptoProvider* owner = nullptr;
  if (keyKind == "win32") {
    auto k = std::make_unique<TElWin32CryptoKey>(&p);
    k->SetAlgorithmInternal(alg);
    key = std::move(k);
  } else if (keyKind == "builtin") {
    owner = DefaultCryptoProviderManager()->GetDefaultCryptoProvider();
    key.reset(owner->CreateKey(0x7401, 0, nullptr));
  } else if (keyKind != "none") {
    return Usage(kUsage);
  }
  PrintLine(std::string("operation ") + (p.IsOperationSupported(op, alg, mode, key.get(), nullptr) ? "1" : "0"));
  PrintLine(std::string("algorithm ") + (p.IsAlgorithmSupported(alg, mode) ? "1" : "0"));
  PrintLine("class " + std::to_string(p.GetAlgorithmClass(alg)));
  PrintLine("default-key-size " + HexOrDash(p.GetAlgorithmProperty(alg, mode, SB_ALGPROP_DEFAULT_KEY_SIZE())));
  PrintLine("block-size " + HexOrDash(p.GetAlgorithmProperty(alg, mode, SB_ALGPROP_BLOCK_SIZE())));
  PrintLine("digest-size " + HexOrDash(p.GetAlgorithmProperty(alg, mode, SB_ALGPROP_DIGEST_SIZE())));
  if (owner != nullptr) {
    TElCustomCryptoKey* raw = key.release();
    owner->ReleaseKey(raw);
  }
  return 0;
}

int RunSteps(TElWin32CryptoProvider& p, const Args& a, size_t i) {
  std::unique_ptr<TElWin32CryptoKey> key = std::make_unique<TElWin32CryptoKey>(&p);
  key->SetAlgorithmInternal(0x7401);
  if (i >= a.size()) return Usage(kUsage);
  while (i < a.size()) {
    const std::string step = a[i++];
    auto option = [&](const char* name, std::string& value) {
      if (i + 1 < a.size() && a[i] == name) {
        value = a[i + 1];
        i += 2;
        return true;
      }
      return false;
    };
    if (step == "import" || step == "public") {
      if (i >= a.size()) return Usage(kUsage);
      const ByteArray data = ReadFileArg(a[i++]);
      bool exportable = false, protect = false;
      std::string pin, container, alg = "rsa";
      for (;;) {
        if (i < a.size() && a[i] == "--exportable") {
          exportable = true;
          ++i;
        } else if (option("--protect", pin)) {
          protect = true;
        } else if (!option("--container", container) && !option("--alg", alg)) {
          break;
        }
      }
      const int32_t algorithm = AlgorithmOf(alg);
      if (algorithm == 0) return Usage(kUsage);
      key->Reset();
      key->SetAlgorithmInternal(algorithm);
      if (!container.empty()) key->SetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME(), ByteArray(container.begin(), container.end()));
      if (protect) {
        const ByteArray pinBytes(pin.begin(), pin.end());
        key->SetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN(), pinBytes);
        key->SetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN(), pinBytes);
      }
      if (step == "public") {
        if (algorithm == 0x7405) {
          static const uint8_t kP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
          key->SetKeyProp(SB_KEYPROP_EC_CURVE(), ByteSpan(kP256));
        }
        key->ImportPublic(data.data(), int32_t(data.size()));
      } else if ((exportable || protect) && algorithm == 0x7401) {
        // Loaded again into the same container, under the flags asked for.
        key->ImportSecret(data.data(), int32_t(data.size()));
        key->ImportRSAPrivateKey(data, true, protect, exportable);
      } else {
        key->ImportSecret(data.data(), int32_t(data.size()));
      }
      PrintNames(*key);
    } else if (step == "gen") {
      if (i >= a.size()) return Usage(kUsage);
      const int32_t bits = std::stoi(a[i++]);
      key->SetAlgorithmInternal(0x7401);
      key->Generate(bits);
      PrintNames(*key);
    } else if (step == "export") {
      if (i >= a.size() || (a[i] != "public" && a[i] != "secret")) return Usage(kUsage);
      const bool secret = a[i++] == "secret";
      int32_t size = 0;
      secret ? key->ExportSecret(nullptr, size) : key->ExportPublic(nullptr, size);
      ByteArray out(static_cast<size_t>(size));
      if (size > 0) secret ? key->ExportSecret(out.data(), size) : key->ExportPublic(out.data(), size);
      out.resize(static_cast<size_t>(size));
      PrintLine(HexOrDash(out));
    } else if (step == "prop") {
      if (i >= a.size()) return Usage(kUsage);
      const std::string name = a[i++];
      std::string hex;
      if (option("--set", hex)) {
        ByteArray v;
        if (!TryHexToBinary(hex, v)) return Usage(kUsage);
        key->SetKeyProp(MakePropID(name), v);
      }
      PrintLine(name + " " + HexOrDash(key->GetKeyProp(MakePropID(name))));
    } else if (step == "persist") {
      key->Persistentiate();
    } else if (step == "reset") {
      key->Reset();
    } else {
      return Usage(kUsage);
    }
  }
  return 0;
}

// The options may stand anywhere; the provider is made with them, so that
// they also choose the CSPs it opens.
int RunWinkey(const Args& all) {
  TElWin32CryptoProviderOptions options;
  Args a;
  for (size_t j = 0; j < all.size(); ++j) {
    if (all[j] != "--option") {
      a.push_back(all[j]);
      continue;
    }
    if (j + 1 >= all.size()) return Usage(kUsage);
    const std::string& o = all[++j];
    const size_t eq = o.find('=');
    if (eq == std::string::npos || (o.substr(eq + 1) != "0" && o.substr(eq + 1) != "1") ||
        !options.SetOptionByName(o.substr(0, eq), o.substr(eq + 1) == "1"))
      return Usage(kUsage);
  }
  auto p = TElCustomCryptoProvider::CreateWithOptions<TElWin32CryptoProvider>(&options);
  size_t i = 0;
  try {
    if (i < a.size() && a[i] == "support") return RunSupport(*p, a, i + 1);
    return RunSteps(*p, a, i);
  } catch (const Exception& e) {
    std::fprintf(stderr, "error: %d %s\n", e.GetCode(), e.what());
    return 1;
  }
}

ProbeCommand cmd("winkey", kUsage, RunWinkey);

}  // namespace
}  // namespace ovik::probe
