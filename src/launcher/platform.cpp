/*
 * Supplies the launcher's operating-system side: the data directory, browser candidates, window
 * flags, child processes and the start-up error box. The functions that take a Platform value
 * decide from their arguments alone; thin wrappers feed them the current platform, the environment
 * and the file system. Outside Windows, opening a URL and showing the error box both go through
 * spawn_process, which resolves a bare program name with find_on_path. The id from a non-detached
 * spawn goes to wait_process exactly once, which releases the child; the id from a detached spawn
 * must not go there.
 */
#include "launcher/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/env.h"
#include "core/log.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this; spawn_process passes it on so a child gets our
// environment.
extern char** environ;
#endif

#if defined(__APPLE__)
#include <CoreGraphics/CoreGraphics.h>
#endif

namespace launcher {

namespace fs = std::filesystem;

namespace {

const core::log::Logger kLog("desktop_launcher");

using core::env;

fs::path home_directory() {
#if defined(_WIN32)
  if (auto v = env("USERPROFILE"); v && !v->empty()) return *v;
  auto drive = env("HOMEDRIVE"), path = env("HOMEPATH");
  if (drive && path) return *drive + *path;
  return ".";
#else
  // HOME wins over the password database, so a changed HOME moves the data directory too. The last
  // resort is relative to the working directory.
  if (auto v = env("HOME"); v && !v->empty()) return *v;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
#endif
}

}  // namespace

// ---- data directory ----

fs::path data_directory_for(Platform platform, const fs::path& home, const std::optional<std::string>& appdata) {
  switch (platform) {
    case Platform::MacOS: return home / "Library" / "Application Support" / "quorvin";
    case Platform::Windows:
      if (appdata && !appdata->empty()) return fs::path(*appdata) / "quorvin";
      return home / "quorvin";
    case Platform::Other: break;
  }
  return home / ".quorvin";
}

fs::path data_directory() { return data_directory_for(current_platform(), home_directory(), env("APPDATA")); }

void create_private_directory(const fs::path& dir) {
  std::error_code ec;
  // A directory that already exists is left as it is, permissions included. The error code keeps
  // this check from throwing; the creating calls below do throw on failure. Parents get default
  // permissions, and only the last level is made private.
  if (fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path());
  // It holds the database, the log and key material: nobody else may read it.
  if (fs::create_directory(dir))
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

// ---- Chromium-family browsers ----

std::vector<std::string> chromium_candidate_names(Platform platform) {
  switch (platform) {
    case Platform::Windows:
      return {R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
              R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
              R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
              R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)"};
    case Platform::MacOS:
      return {"/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
              "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"};
    case Platform::Other: break;
  }
  return {"microsoft-edge", "google-chrome", "google-chrome-stable", "chromium", "chromium-browser"};
}

std::vector<std::string> chromium_app_candidates(
    Platform platform, const std::function<bool(const std::string&)>& is_file,
    const std::function<std::optional<std::string>(const std::string&)>& find_on_path) {
  std::vector<std::string> out;
  // Keeps the order of the names, so an earlier browser stays ahead of a later one. On Other the
  // result holds the resolved full paths rather than the names, and is_file is not consulted.
  for (const auto& c : chromium_candidate_names(platform)) {
    if (platform == Platform::Other) {
      if (auto p = find_on_path(c)) out.push_back(*p);
    } else if (is_file(c)) {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> chromium_app_candidates() {
  return chromium_app_candidates(
      current_platform(),
      [](const std::string& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
      },
      [](const std::string& name) { return find_on_path(name); });
}

std::optional<std::string> find_on_path(const std::string& name) {
#if defined(_WIN32)
  char buf[MAX_PATH];
  if (SearchPathA(nullptr, name.c_str(), ".exe", MAX_PATH, buf, nullptr) > 0) return std::string(buf);
  return std::nullopt;
#else
  // As in a shell, a name with a slash is a path already and is not searched for.
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  std::string path = env("PATH").value_or("/bin:/usr/bin");
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory: "/usr/bin::/bin" is tried as /usr/bin, then ".",
    // then /bin.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // Directories usually carry the execute bit as well, so access() alone would accept a
    // directory of that name.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    // Checked after the candidate is tested, so the last entry, which has no colon after it, is
    // still tried.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
#endif
}

// ---- application window size ----

WindowGeometry mac_window_geometry(std::optional<ScreenSize> screen) {
  WindowGeometry g;
  g.y = 40;
  if (!screen || screen->width <= 0 || screen->height <= 0) {
    g.width = kFallbackWindow.width;
    g.height = kFallbackWindow.height;
    g.x = 0;
    return g;
  }
  // The margins leave room around the window, but the minimum size wins over them. A 1440x900
  // screen gives 1360x780 at x = 40. A 1000 wide screen gives width 1024, and x is held at 0
  // instead of going to -12.
  g.width = std::max(kMinimumWindow.width, std::min(kPreferredWindow.width, screen->width - 80));
  g.height = std::max(kMinimumWindow.height, std::min(kPreferredWindow.height, screen->height - 120));
  g.x = std::max(0, (screen->width - g.width) / 2);
  return g;
}

std::vector<std::string> window_flags(Platform platform, bool profile_already_sized, std::optional<ScreenSize> screen) {
  // Once sized, the browser restores whatever size the user gave the window last.
  if (profile_already_sized) return {};
  if (platform != Platform::MacOS) return {"--start-maximized"};
  WindowGeometry g = mac_window_geometry(screen);
  return {"--window-size=" + std::to_string(g.width) + "," + std::to_string(g.height),
          "--window-position=" + std::to_string(g.x) + "," + std::to_string(g.y)};
}

std::optional<ScreenSize> main_screen_size() {
#if defined(__APPLE__)
  try {
    CGRect b = CGDisplayBounds(CGMainDisplayID());
    ScreenSize s{static_cast<int>(b.size.width), static_cast<int>(b.size.height)};
    if (s.width <= 0 || s.height <= 0) return std::nullopt;
    return s;
  } catch (...) {
    return std::nullopt;
  }
#else
  return std::nullopt;
#endif
}

// ---- processes ----

#if defined(_WIN32)

namespace {
std::wstring widen(const std::string& s) {
  // MultiByteToWideChar treats a zero length as an error, so empty text is answered here.
  if (s.empty()) return {};
  // The first call only measures and the second one converts. The explicit length means no
  // terminator is counted; the wstring keeps its own.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Quotes one argument by the rules the C runtime uses to split a command line.
std::wstring quote_arg(const std::wstring& a) {
  // An empty argument has to be quoted, or it would vanish from the command line and shift those
  // after it.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : a) {
    // Backslashes are held back until the next character shows whether they stand before a quote,
    // the only place where they need doubling.
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // The held backslashes are doubled and one more escapes the quote: a\"b becomes a\\\"b
      // inside the outer quotes.
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(c);
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out.push_back(c);
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}
}  // namespace

ProcessId spawn_process(const std::vector<std::string>& argv, bool detached) {
  std::wstring cmdline;
  for (const auto& a : argv) {
    if (!cmdline.empty()) cmdline.push_back(L' ');
    cmdline += quote_arg(widen(a));
  }
  std::wstring app = widen(argv.at(0));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = detached ? DETACHED_PROCESS : 0;
  // The command line is passed as a writable buffer because CreateProcessW may modify it. FALSE
  // means the child inherits none of our handles.
  if (!CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot start " + argv[0]);
  CloseHandle(pi.hThread);
  if (detached) {
    // Closing the handle does not end the process. What is returned here is a plain process
    // number, while the non-detached path returns the open handle itself, which wait_process
    // closes.
    CloseHandle(pi.hProcess);
    return static_cast<ProcessId>(pi.dwProcessId);
  }
  return reinterpret_cast<ProcessId>(pi.hProcess);
}

int wait_process(ProcessId pid) {
  HANDLE h = reinterpret_cast<HANDLE>(pid);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return static_cast<int>(code);
}

bool open_default_browser(const std::string& url) {
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; smaller values are error codes.
  return r > 32;
}

#else

ProcessId spawn_process(const std::vector<std::string>& argv, bool detached) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program to start");
  std::string program = argv[0];
  // posix_spawn does no PATH search, so a bare name is resolved first. The child still sees
  // argv[0] as the caller wrote it.
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) throw std::system_error(ENOENT, std::generic_category(), "cannot start " + program);
    program = *found;
  }
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the call; posix_spawn does not
  // modify them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Without these two flags the mask and the default-signal set stored in attr below would be
  // ignored.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  // Nothing but the standard descriptors crosses into the child.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addinherit_np(&actions, fd);
#else
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t empty;
  sigemptyset(&empty);
  // The launcher blocks SIGINT, SIGTERM and SIGHUP in its threads, and a blocked mask survives
  // exec. With an empty mask the child can be stopped by them as usual.
  posix_spawnattr_setsigmask(&attr, &empty);
  // This process ignores SIGPIPE; a child must not inherit that.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + program);
  if (detached) {
    // Reap it whenever it ends, so it never lingers as a zombie.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return pid;
}

// A child killed by SIGTERM (15) gives 143, as a shell would report it. An interrupted wait is
// repeated; other failures, such as a child already reaped, give -1.
int wait_process(ProcessId pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, 0);
    if (r >= 0) break;
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool open_default_browser(const std::string& url) {
#if defined(__APPLE__)
  const char* opener = "/usr/bin/open";
#else
  auto found = find_on_path("xdg-open");
  if (!found) {
    kLog.warning("No default browser could be opened for {} (xdg-open is not installed)", url);
    return false;
  }
  std::string opener = *found;
#endif
  // Detached, so true only says that the opener started; its own exit status is not seen.
  spawn_process({std::string(opener), url}, true);
  return true;
}

#endif

// ---- the start-up error box ----

std::string popup_text(const std::string& message, const std::string& log_path) {
  return message + "\n\nSee log for details:\n" + log_path;
}

void show_error_popup(const std::string& message, const std::string& log_path) {
  std::string text = popup_text(message, log_path);
  try {
#if defined(_WIN32)
    MessageBoxW(nullptr, widen(text).c_str(), widen(kPopupTitle).c_str(), MB_OK | MB_ICONERROR);
#elif defined(__APPLE__)
    // AppleScript receives the texts as arguments, never spliced into the script.
    std::vector<std::string> argv = {
        "/usr/bin/osascript", "-e", "on run argv", "-e",
        "display alert (item 1 of argv) message (item 2 of argv) as critical", "-e", "end run",
        kPopupTitle, text};
    // Not detached: the call blocks until the user has closed the alert.
    wait_process(spawn_process(argv, false));
#else
    // Without a display neither helper could draw a window, so the function returns without
    // starting one.
    if (!env("DISPLAY") && !env("WAYLAND_DISPLAY")) return;
    if (auto zenity = find_on_path("zenity")) {
      // With --no-markup a "<" or "&" in the message is shown literally instead of being parsed as
      // markup.
      wait_process(spawn_process(
          {*zenity, "--error", "--no-markup", std::string("--title=") + kPopupTitle, "--text=" + text}, false));
    } else if (auto kdialog = find_on_path("kdialog")) {
      wait_process(spawn_process({*kdialog, "--title", kPopupTitle, "--error", text}, false));
    }
#endif
  } catch (const std::exception& e) {
    kLog.warning("The start-up error box could not be shown: {}", e.what());
  }
}

}  // namespace launcher
