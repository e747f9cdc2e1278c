/*
 * Holds the help output as raw string literals, one constant per command, plus the usage block
 * shown for an unknown topic. Each text starts right after the opening parenthesis and ends with
 * one newline, and column spaces and full-width punctuation are part of it. Blocks such as the
 * global flags are written out in each constant, so a change to a shared flag has to be made in
 * all of them. The constants are plain pointers: compare their contents, not the pointers.
 */
#pragma once
// Help texts of every command of the tool, exactly as printed on stdout.

namespace pindra::expected {

// kRootUsage repeats this text without the title and the -h line, so a new command or flag belongs
// in both. Here the global flags stand under "Flags:" together with -h; the other commands list
// them under "Global Flags:".
inline constexpr const char* kRootHelp = R"TXT(Pindra平台数据 CLI 工具集

Usage:
  pindra-data-cli [command]

Available Commands:
  db          数据库操作（初始化、执行 SQL、查看表结构）
  help        Help about any command
  mem0-setup  Mem0 记忆服务管理（凭证获取、安装配置）
  memory      Mem0 记忆插件管理（安装配置、存量迁移）

Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
  -h, --help                help for pindra-data-cli

Use "pindra-data-cli [command] --help" for more information about a command.
)TXT";

// The first line is also db's entry in kRootHelp and kRootUsage, so new wording touches all three.
// The name column is as wide as the longest name, but at least 11, plus one space: init (4
// letters) is followed by 8 spaces.
inline constexpr const char* kDBHelp = R"TXT(数据库操作（初始化、执行 SQL、查看表结构）

Usage:
  pindra-data-cli db [command]

Available Commands:
  init        初始化数据库
  schema      查看数据库表结构
  sql         执行 SQL 语句

Flags:
  -h, --help   help for db

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息

Use "pindra-data-cli db [command] --help" for more information about a command.
)TXT";

// get-credentials has 15 letters, more than the minimum column of 11, so a single space follows
// it.
inline constexpr const char* kMem0SetupHelp = R"TXT(Mem0 记忆服务管理（凭证获取、安装配置）

Usage:
  pindra-data-cli mem0-setup [command]

Available Commands:
  get-credentials 开通 Mem0 凭证并返回明文配置

Flags:
  -h, --help   help for mem0-setup

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息

Use "pindra-data-cli mem0-setup [command] --help" for more information about a command.
)TXT";

// Commands are listed by name, not in the order they are run. Their descriptions here are separate
// texts from the opening lines of the commands' own help; auth's, for one, is worded differently
// in kMemoryAuthHelp.
inline constexpr const char* kMemoryHelp = R"TXT(Mem0 记忆插件管理（安装配置、存量迁移）

Usage:
  pindra-data-cli memory [command]

Available Commands:
  auth        获取 Mem0 凭证并写入 openclaw.json 配置
  migrate     迁移存量记忆数据到 Mem0
  rotate      轮换 Mem0 API Key（重新申请并更新配置）
  setup       初始化 Mem0 记忆插件（凭证获取 + 配置写入 + 存量迁移）

Flags:
  -h, --help   help for memory

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息

Use "pindra-data-cli memory [command] --help" for more information about a command.
)TXT";

// The INSERT example contains a parenthesis followed by a double quote, which would end a raw
// string without a delimiter; this is why the TXT delimiter is needed.
inline constexpr const char* kDBSQLHelp = R"TXT(对数据库执行 SQL 语句并返回结果。

支持两种输入方式：
  1. 命令行参数直接传入 SQL
  2. 通过管道从 stdin 读取 SQL（适合多行 SQL 或文件输入）

默认输出 psql 风格的表格，加 --json 输出结构化 JSON。

示例：
  pindra-data-cli db sql "SELECT * FROM users"
  pindra-data-cli db sql "SELECT * FROM users" --json
  pindra-data-cli db sql "INSERT INTO users (name) VALUES ('test')"
  cat query.sql | pindra-data-cli db sql
  echo "SELECT 1" | pindra-data-cli db sql --json

Usage:
  pindra-data-cli db sql [sql] [flags]

Flags:
  -h, --help   help for sql
      --json   以 JSON 格式输出结果（默认为表格格式）

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// A command that runs something itself shows "[flags]" in its usage line and has no closing "Use
// ..." line, unlike the texts of command groups such as kDBHelp. Examples are part of the
// description and come before "Usage:".
inline constexpr const char* kDBInitHelp = R"TXT(为当前 app 初始化数据库。

此命令是幂等的：重复执行不会报错。
首次使用 db sql / db schema 前需要先执行此命令。

示例：
  pindra-data-cli db init

Usage:
  pindra-data-cli db init [flags]

Flags:
  -h, --help   help for init

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// The # remarks and the spaces before them are part of the printed examples, so realigning them
// changes the expected text.
inline constexpr const char* kDBSchemaHelp = R"TXT(查看数据库表结构信息。

默认输出 DDL（CREATE TABLE 语句），加 --json 输出表结构 JSON。
不带参数时输出所有表，支持同时指定多个表名。

示例：
  pindra-data-cli db schema                     # 所有表 DDL
  pindra-data-cli db schema users               # 单表 DDL
  pindra-data-cli db schema users orders         # 多表 DDL
  pindra-data-cli db schema --json               # 所有表结构 JSON
  pindra-data-cli db schema users --json         # 单表结构 JSON

Usage:
  pindra-data-cli db schema [table ...] [flags]

Flags:
  -h, --help   help for schema
      --json   输出表结构 JSON（默认输出 DDL）

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// ":appID" and the braces around host and api_key are literal characters of the help text; nothing
// is filled in here.
inline constexpr const char* kGetCredentialsHelp = R"TXT(调用 POST /innerapi/v1/app/:appID/stravik/memory/provision
为当前应用分配Ostrel Mem0 项目和 API Key（幂等，重复调用返回已有凭证）。

stdout: JSON { host, api_key }
stderr: 进度日志或 JSON 错误信息

Usage:
  pindra-data-cli mem0-setup get-credentials [flags]

Flags:
  -h, --help   help for get-credentials

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// Step 3 names entries, allow and slots, while the matching step in kMemorySetupHelp names entries
// with enabled=false; the two lists are not copies of each other.
inline constexpr const char* kMemoryAuthHelp = R"TXT(获取 Mem0 API 凭证（apiKey + host）并写入 openclaw.json 配置。

仅执行凭证获取和配置写入，不迁移存量记忆。

执行步骤：
  1. 检测官方插件是否已安装
  2. 调用 stravik API 获取 Mem0 凭证
  3. 写入 openclaw.json 配置（entries + allow + slots）

Usage:
  pindra-data-cli memory auth [flags]

Flags:
  -h, --help   help for auth

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// Descriptions start three spaces after the longest flag. --force is one letter longer than
// --help, so the -h line has four spaces here and three in kMemoryRotateHelp; a longer flag would
// shift both lines.
inline constexpr const char* kMemoryMigrateHelp = R"TXT(扫描 workspace 中的存量记忆文件，异步上传到 Mem0 服务。

前置条件：先通过 memory auth 完成凭证配置。

执行步骤：
  1. 从 openclaw.json 读取已配置的 Mem0 凭证
  2. 扫描多 Agent 存量记忆文件
  3. 按文件异步上传到 Mem0
  4. 写入 marker 文件（防重复迁移）

使用 --force 可忽略 marker，强制重新迁移。

Usage:
  pindra-data-cli memory migrate [flags]

Flags:
      --force   强制迁移，忽略 marker 文件
  -h, --help    help for migrate

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// With -h as the only flag of its own, the column is set by --help alone.
inline constexpr const char* kMemoryRotateHelp = R"TXT(重新申请 Mem0 API Key 并更新 openclaw.json 配置。

用于 API Key 泄露或需要定期轮换的场景。
会强制调用 rotate API 获取新 Key，覆盖写入配置，保留当前 enabled 状态。

Usage:
  pindra-data-cli memory rotate [flags]

Flags:
  -h, --help   help for rotate

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// The two lines after the list refer to steps by number (1/4/5/6 by default, 2/3 added by --full),
// so inserting or moving a step means changing them too. Flags are sorted by long name, which puts
// --full before --help.
inline constexpr const char* kMemorySetupHelp = R"TXT(在当前 OpenClaw workspace 中完成 Mem0 记忆插件的初始化配置。

前置条件：先通过 openclaw plugins install 安装官方插件。

执行步骤：
  1. 检测官方插件是否已安装
  2. 调用 stravik API 获取 Mem0 凭证
  3. 写入 openclaw.json 配置（entries，enabled=false）
  4. 迁移存量记忆到 Mem0（异步，弱依赖）
  5. 写入 marker 文件（防重复迁移）
  6. 向 stravik 上报执行结果

默认只执行 Step 1/4/5/6（检测插件 + 迁移 + marker + 上报）。
传入 --full 时额外执行 Step 2/3（获取凭证 + 写入配置）。

Usage:
  pindra-data-cli memory setup [flags]

Flags:
      --full   完整模式：额外执行凭证获取和配置写入
  -h, --help   help for setup

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// The usage line takes both a command and flags, and there is no closing "Use ..." line although a
// command can be named.
inline constexpr const char* kHelpHelp = R"TXT(Help provides help for any command in the application.
Simply type pindra-data-cli help [path to command] for full details.

Usage:
  pindra-data-cli help [command] [flags]

Flags:
  -h, --help   help for help

Global Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息
)TXT";

// The root usage block that follows "Unknown help topic ...".
inline constexpr const char* kRootUsage = R"TXT(Usage:
  pindra-data-cli [command]

Available Commands:
  db          数据库操作（初始化、执行 SQL、查看表结构）
  help        Help about any command
  mem0-setup  Mem0 记忆服务管理（凭证获取、安装配置）
  memory      Mem0 记忆插件管理（安装配置、存量迁移）

Flags:
      --canary_env string   OXE canary environment (sets x-qv-env header)
      --debug               启用调试输出，打印 curl 命令与响应信息

Use "pindra-data-cli [command] --help" for more information about a command.
)TXT";

}  // namespace pindra::expected
