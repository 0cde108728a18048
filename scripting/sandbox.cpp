#include "scripting/sandbox.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace orv::scripting {
namespace {

// Where the sandbox's C functions keep what they share with the Sandbox: the
// allocator's user pointer, which every lua_State of the state carries.
Sandbox::Budget& budgetOf(lua_State* L) {
  void* user = nullptr;
  lua_getallocf(L, &user);
  return *static_cast<Sandbox::Budget*>(user);
}

void* budgetedAlloc(void* user, void* block, std::size_t oldSize, std::size_t newSize) {
  auto& budget = *static_cast<Sandbox::Budget*>(user);
  const std::size_t held = block != nullptr ? oldSize : 0;  // for a new block oldSize is its kind
  if (newSize == 0) {
    std::free(block);
    budget.used -= held;
    return nullptr;
  }
  if (newSize > held && newSize - held > budget.limit - budget.used) {
    budget.refused = true;
    return nullptr;
  }
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) {
    budget.refused = true;
    return nullptr;
  }
  budget.used = budget.used - held + newSize;
  return moved;
}

std::string describeDuration(std::chrono::nanoseconds time) {
  using namespace std::chrono;
  if (time % milliseconds(1) == nanoseconds(0)) return std::to_string(duration_cast<milliseconds>(time).count()) + " ms";
  return std::to_string(duration_cast<microseconds>(time).count()) + " us";
}

// Raised at every clock check past the deadline, and at every instruction once
// it has passed, so a script that catches the error with pcall still stops.
void timeLimitHook(lua_State* L, lua_Debug*) {
  Sandbox::Budget& budget = budgetOf(L);
  if (budget.depth == 0) return;
  if (!budget.expired && budget.clock() < budget.deadline) return;
  budget.expired = true;
  lua_sethook(L, timeLimitHook, LUA_MASKCOUNT, 1);
  lua_pushfstring(L, "%s stopped: time limit of %s exceeded", budget.what.c_str(), budget.callLimitText.c_str());
  lua_error(L);
}

// Runs as the protected calls' message handler: notes the first Lua frame's
// file:line and the traceback, and passes the message on.
int messageHandler(lua_State* L) {
  Sandbox::Budget& budget = budgetOf(L);
  if (lua_type(L, 1) != LUA_TSTRING && luaL_callmeta(L, 1, "__tostring") == 0) {
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  if (lua_gettop(L) > 1) lua_replace(L, 1);
  budget.where.clear();
  lua_Debug frame;
  for (int level = 1; lua_getstack(L, level, &frame) != 0; ++level) {
    lua_getinfo(L, "Sl", &frame);
    if (frame.currentline > 0) {
      budget.where = std::string(frame.short_src) + ":" + std::to_string(frame.currentline);
      break;
    }
  }
  luaL_traceback(L, L, nullptr, 1);
  budget.traceback = lua_tostring(L, -1);
  lua_pop(L, 1);
  return 1;
}

// load(chunk [, chunkname [, mode [, env]]]) of text only, whatever mode asks.
int textOnlyLoad(lua_State* L) {
  const int given = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_pushliteral(L, "t");
  int arguments = 3;
  if (given >= 4) {
    lua_pushvalue(L, 4);
    arguments = 4;
  }
  lua_call(L, arguments, LUA_MULTRET);
  return lua_gettop(L) - given;
}

// setmetatable(t, mt) without finalizers: Lua runs __gc with hooks off, out
// of reach of the time limit, so one that never returns would hang the
// server. Lua marks an object for finalizing only when its metatable has
// __gc as it is set, so looking then is enough.
int setmetatableWithoutFinalizers(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    const bool finalizer = lua_rawget(L, 2) != LUA_TNIL;
    lua_pop(L, 1);
    if (finalizer) return luaL_error(L, "setmetatable: __gc finalizers are not available to game modes");
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// print(...) as one console line.
int consolePrint(lua_State* L) {
  const int count = lua_gettop(L);
  luaL_Buffer line;
  luaL_buffinit(L, &line);
  for (int i = 1; i <= count; ++i) {
    luaL_tolstring(L, i, nullptr);
    if (i > 1) luaL_addchar(&line, '\t');
    luaL_addvalue(&line);
  }
  luaL_pushresult(&line);
  auto* sink = static_cast<std::function<void(const std::string&)>*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (sink != nullptr && *sink) (*sink)(lua_tostring(L, -1));
  return 0;
}

// A module name as require takes it: words of [A-Za-z0-9_] joined by single dots.
bool validModuleName(const char* name, std::size_t length) {
  if (length == 0 || name[0] == '.' || name[length - 1] == '.') return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = name[i];
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (c == '.' && name[i + 1] == '.') return false;
    if (!word && c != '.') return false;
  }
  return true;
}

std::string moduleFile(const std::string& name) {
  std::string file = name;
  for (char& c : file) {
    if (c == '.') c = '/';
  }
  return file + ".lua";
}

// Reads a file of the mode's folder whose real path stays inside it (a link
// out of the folder is refused); `problem` stays null when it was read.
std::string readModeFile(const std::filesystem::path& folder, const std::string& relative, const char*& problem) {
  std::error_code error;
  const auto root = std::filesystem::weakly_canonical(folder, error);
  const auto path = std::filesystem::weakly_canonical(folder / relative, error);
  if (error || !std::filesystem::is_regular_file(path, error)) {
    problem = "no such file in the mode's folder";
    return {};
  }
  const auto inside = path.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") {
    problem = "leads outside the mode's folder";
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) problem = "cannot be read";
  return text;
}

// Compiles `relative` of the mode's folder as text; pushes the chunk, or an
// error message when it returns false: "FILE: PROBLEM" or the compiler's
// "FILE:LINE: MESSAGE".
bool loadModeFile(lua_State* L, const std::filesystem::path& folder, const std::string& relative) {
  const char* problem = nullptr;
  const std::string text = readModeFile(folder, relative, problem);
  if (problem != nullptr) {
    lua_pushfstring(L, "%s: %s", relative.c_str(), problem);
    return false;
  }
  const std::string chunkName = "@" + relative;
  return luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t") == LUA_OK;
}

// require(name): the mode's own NAME.lua, run once; later calls give what it
// returned (true when nothing). Upvalues: the folder (light userdata), the
// table of loaded modules.
int modeRequire(lua_State* L) {
  std::size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  if (!validModuleName(name, length)) {
    return luaL_error(L, "require: '%s' is not a module of this mode (words of letters, digits and _ joined by '.')",
                      name);
  }
  lua_getfield(L, lua_upvalueindex(2), name);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  bool loaded = false;
  {
    const auto* folder = static_cast<const std::filesystem::path*>(lua_touserdata(L, lua_upvalueindex(1)));
    loaded = loadModeFile(L, *folder, moduleFile(name));
  }
  if (!loaded) return luaL_error(L, "require '%s': %s", name, lua_tostring(L, -1));
  // The module's errors name its own file; the first argument is the name, as Lua's own require gives.
  lua_pushvalue(L, 1);
  lua_call(L, 1, 1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
  }
  lua_pushvalue(L, -1);
  lua_setfield(L, lua_upvalueindex(2), name);
  return 1;
}

// Keeps only `kept` of the table global `library`.
void keepOnly(sol::state_view lua, const char* library, std::initializer_list<const char*> kept) {
  sol::table full = lua[library];
  sol::table reduced = lua.create_table();
  for (const char* name : kept) reduced[name] = full[name];
  lua[library] = reduced;
}

// One line: newlines and tabs of a message or traceback become separators.
std::string oneLine(const std::string& text, const char* separator) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == '\n')) ++i;
      line += separator;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

Sandbox::Budget budgetFor(const SandboxOptions& options) {
  Sandbox::Budget budget;
  budget.limit = options.memoryLimitBytes;
  budget.clock = options.clock;
  budget.callLimit = options.callTimeLimit;
  budget.callLimitText = describeDuration(options.callTimeLimit);
  return budget;
}

}  // namespace

std::chrono::nanoseconds steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

std::string describeBytes(std::size_t bytes) {
  constexpr std::size_t kKilobyte = 1024;
  constexpr std::size_t kMegabyte = kKilobyte * kKilobyte;
  if (bytes >= kMegabyte && bytes % kMegabyte == 0) return std::to_string(bytes / kMegabyte) + " MB";
  if (bytes >= kKilobyte && bytes % kKilobyte == 0) return std::to_string(bytes / kKilobyte) + " KB";
  return std::to_string(bytes) + " bytes";
}

Sandbox::Sandbox(std::string modeName, std::filesystem::path folder, SandboxOptions options)
    : modeName_(std::move(modeName)),
      folder_(std::move(folder)),
      options_(std::move(options)),
      budget_(budgetFor(options_)),
      state_(sol::default_at_panic, budgetedAlloc, &budget_) {
  openSafeLibraries();
  lua_pushcfunction(state_.lua_state(), messageHandler);
  messageHandler_ = sol::reference(state_.lua_state(), -1);
  lua_pop(state_.lua_state(), 1);
  lua_sethook(state_.lua_state(), timeLimitHook, LUA_MASKCOUNT, kInstructionsPerClockCheck);
}

Sandbox::~Sandbox() = default;

void Sandbox::openSafeLibraries() {
  state_.open_libraries(sol::lib::base, sol::lib::string, sol::lib::table, sol::lib::math, sol::lib::utf8,
                        sol::lib::coroutine, sol::lib::os);
  lua_State* L = state_.lua_state();
  sol::state_view lua(L);
  lua["dofile"] = sol::lua_nil;
  lua["loadfile"] = sol::lua_nil;
  lua["string"]["dump"] = sol::lua_nil;
  // sol opens the base library under the name "base" as well, and keeps its
  // default error and exception handlers as globals: none is Lua's or the
  // modes'. Without them sol uses the same defaults, and every call into the
  // state names its own message handler anyway.
  lua["base"] = sol::lua_nil;
  lua[sol::detail::default_handler_name()] = sol::lua_nil;
  lua[sol::detail::default_exception_handler_name()] = sol::lua_nil;
  keepOnly(lua, "os", {"time", "clock", "date"});

  lua_getglobal(L, "load");
  lua_pushcclosure(L, textOnlyLoad, 1);
  lua_setglobal(L, "load");

  lua_getglobal(L, "setmetatable");
  lua_pushcclosure(L, setmetatableWithoutFinalizers, 1);
  lua_setglobal(L, "setmetatable");

  lua_pushlightuserdata(L, &options_.console);
  lua_pushcclosure(L, consolePrint, 1);
  lua_setglobal(L, "print");

  lua_pushlightuserdata(L, &folder_);
  lua_newtable(L);
  lua_pushcclosure(L, modeRequire, 2);
  lua_setglobal(L, "require");
}

Sandbox::CallScope::CallScope(Sandbox& box, const std::string& what) : box_(box) {
  Budget& budget = box_.budget_;
  if (budget.depth++ > 0) return;
  budget.what = what;
  budget.refused = false;
  budget.expired = false;
  budget.deadline = budget.clock() + budget.callLimit;
}

Sandbox::CallScope::~CallScope() {
  Budget& budget = box_.budget_;
  if (--budget.depth > 0) return;
  if (budget.expired) {
    lua_sethook(box_.state_.lua_state(), timeLimitHook, LUA_MASKCOUNT, kInstructionsPerClockCheck);
  }
  budget.expired = false;
}

CallResult Sandbox::failure(const std::string& what, std::string message) {
  CallResult failed;
  const bool outOfMemory = budget_.refused && message.find("not enough memory") != std::string::npos;
  if (outOfMemory) {
    // Lua raises this one without the message handler: no place, no traceback.
    budget_.where.clear();
    budget_.traceback.clear();
    message = "memory limit of " + describeBytes(budget_.limit) + " reached (not enough memory)";
  }
  std::string line = modeName_ + ": ";
  if (!budget_.where.empty() && !startsWith(message, budget_.where)) line += budget_.where + ": ";
  line += oneLine(message, " ");
  line += " (in " + what;
  const std::string traceback = oneLine(budget_.traceback, "; ");
  const std::string heading = "stack traceback:; ";
  if (startsWith(traceback, heading)) {
    line += "; traceback: " + traceback.substr(heading.size());
  }
  line += ")";
  budget_.where.clear();
  budget_.traceback.clear();
  failed.error = std::move(line);
  return failed;
}

CallResult Sandbox::runFile(const std::string& relativeFile, const std::string& what) {
  lua_State* L = state_.lua_state();
  if (!loadModeFile(L, folder_, relativeFile)) {
    CallResult failed;
    failed.error = modeName_ + ": " + oneLine(lua_tostring(L, -1), " ");
    lua_pop(L, 1);
    return failed;
  }
  sol::protected_function chunk(L, -1);
  lua_pop(L, 1);
  return call(what, chunk);
}

}  // namespace orv::scripting
