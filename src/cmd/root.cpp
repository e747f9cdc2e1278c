/*
 * Builds the command tree and runs the one command that the process arguments name. A Wiring
 * supplies the handlers and the standard input check, so newRootCommand can be given substitutes
 * without touching the tree itself. The execute function copies the arguments, builds the tree,
 * lets it parse and dispatch, and maps the outcome to an exit status. Parser errors come back as
 * values and are returned as status 1, whereas command failures arrive as exceptions and end the
 * process in exitFor.
 */
#include "cmd/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/handlers.h"
#include "config/exit.h"
#include "log/log.h"

namespace pindra::cmd {
namespace {

using cli::FlagType;
using cli::Node;

const char* const kSQLLong =
    "对数据库执行 SQL 语句并返回结果。\n\n支持两种输入方式：\n  1. 命令行参数直接传入 SQL\n  2. 通过管道从 stdin "
    "读取 SQL（适合多行 SQL 或文件输入）\n\n默认输出 psql 风格的表格，加 --json 输出结构化 JSON。\n\n示例：\n  "
    "pindra-data-cli db sql \"SELECT * FROM users\"\n  pindra-data-cli db sql \"SELECT * FROM users\" --json\n  "
    "pindra-data-cli db sql \"INSERT INTO users (name) VALUES ('test')\"\n  cat query.sql | pindra-data-cli db sql\n  "
    "echo \"SELECT 1\" | pindra-data-cli db sql --json";

const char* const kInitLong =
    "为当前 app 初始化数据库。\n\n此命令是幂等的：重复执行不会报错。\n首次使用 db sql / db schema "
    "前需要先执行此命令。\n\n示例：\n  pindra-data-cli db init";

const char* const kSchemaLong =
    "查看数据库表结构信息。\n\n默认输出 DDL（CREATE TABLE 语句），加 --json 输出表结构 "
    "JSON。\n不带参数时输出所有表，支持同时指定多个表名。\n\n示例：\n  pindra-data-cli db schema                     "
    "# 所有表 DDL\n  pindra-data-cli db schema users               # 单表 DDL\n  pindra-data-cli db schema users "
    "orders         # 多表 DDL\n  pindra-data-cli db schema --json               # 所有表结构 JSON\n  "
    "pindra-data-cli db schema users --json         # 单表结构 JSON";

const char* const kGetCredentialsLong =
    "调用 POST /innerapi/v1/app/:appID/stravik/memory/provision\n为当前应用分配Ostrel Mem0 项目和 API "
    "Key（幂等，重复调用返回已有凭证）。\n\nstdout: JSON { host, api_key }\nstderr: 进度日志或 JSON 错误信息";

const char* const kAuthLong =
    "获取 Mem0 API 凭证（apiKey + host）并写入 openclaw.json 配置。\n\n仅执行凭证获取和配置写入，不迁移存量记忆。"
    "\n\n执行步骤：\n  1. 检测官方插件是否已安装\n  2. 调用 stravik API 获取 Mem0 凭证\n  3. 写入 openclaw.json "
    "配置（entries + allow + slots）";

const char* const kMigrateLong =
    "扫描 workspace 中的存量记忆文件，异步上传到 Mem0 服务。\n\n前置条件：先通过 memory auth "
    "完成凭证配置。\n\n执行步骤：\n  1. 从 openclaw.json 读取已配置的 Mem0 凭证\n  2. 扫描多 Agent 存量记忆文件\n  "
    "3. 按文件异步上传到 Mem0\n  4. 写入 marker 文件（防重复迁移）\n\n使用 --force 可忽略 marker，强制重新迁移。";

const char* const kRotateLong =
    "重新申请 Mem0 API Key 并更新 openclaw.json 配置。\n\n用于 API Key 泄露或需要定期轮换的场景。\n会强制调用 "
    "rotate API 获取新 Key，覆盖写入配置，保留当前 enabled 状态。";

const char* const kSetupLong =
    "在当前 OpenClaw workspace 中完成 Mem0 记忆插件的初始化配置。\n\n前置条件：先通过 openclaw plugins install "
    "安装官方插件。\n\n执行步骤：\n  1. 检测官方插件是否已安装\n  2. 调用 stravik API 获取 Mem0 凭证\n  3. 写入 "
    "openclaw.json 配置（entries，enabled=false）\n  4. 迁移存量记忆到 Mem0（异步，弱依赖）\n  5. 写入 marker "
    "文件（防重复迁移）\n  6. 向 stravik 上报执行结果\n\n默认只执行 Step 1/4/5/6（检测插件 + 迁移 + marker + "
    "上报）。\n传入 --full 时额外执行 Step 2/3（获取凭证 + 写入配置）。";

// Returned by the argument rule of the sql leaf when there is neither an SQL argument nor piped
// input.
const char* const kSQLRuleMessage = "需要提供 SQL 语句，或通过管道输入（如 cat file.sql | pindra-data-cli db sql）";


// Creates a node that has a handler. The group nodes mem0-setup, db and memory are made without
// this helper, since they get no handler.
std::unique_ptr<Node> leaf(const char* use, const char* shortText, const char* longText, const cli::Handler& run) {
    auto n = std::make_unique<Node>(use, shortText, longText);
    n->setRun(run);
    return n;
}

}  // namespace

bool stdinIsPipe() {
    struct stat st {};
    // A closed standard input makes fstat fail, which counts as no pipe, so db sql then asks for
    // an argument.
    if (::fstat(STDIN_FILENO, &st) != 0) return false;
    // Terminals and /dev/null are both character devices, so one test excludes them. Everything
    // else counts as a pipe, including a redirected file such as `db sql < query.sql`.
    return !S_ISCHR(st.st_mode);
}

Wiring defaultWiring() {
    Wiring w;
    w.dbSQL = runDBSQL;
    w.dbInit = runDBInit;
    w.dbSchema = runDBSchema;
    w.getCredentials = runGetCredentials;
    w.auth = runAuth;
    w.migrate = runMigrate;
    w.setup = runSetup;
    w.rotate = runRotate;
    w.stdinIsPipe = stdinIsPipe;
    return w;
}

std::unique_ptr<cli::Node> newRootCommand(const Wiring& w) {
    auto root = std::make_unique<Node>("pindra-data-cli", "Pindra平台数据 CLI 工具集");
    // Persistent flags sit on the root so that the commands below share them; handlers read
    // canary_env by this name through flagString.
    root->addPersistentFlag("canary_env", FlagType::String, "OXE canary environment (sets x-qv-env header)");
    root->addPersistentFlag("debug", FlagType::Bool, "启用调试输出，打印 curl 命令与响应信息");

    // addCommand takes ownership of the node and returns a plain pointer to it. The pointers kept
    // here serve only to add children, flags and rules while the tree is being built.
    Node* mem0 = root->addCommand(
        std::make_unique<Node>("mem0-setup", "Mem0 记忆服务管理（凭证获取、安装配置）"));
    Node* db = root->addCommand(std::make_unique<Node>("db", "数据库操作（初始化、执行 SQL、查看表结构）"));
    Node* memory = root->addCommand(std::make_unique<Node>("memory", "Mem0 记忆插件管理（安装配置、存量迁移）"));

    Node* sql = db->addCommand(leaf("sql [sql]", "执行 SQL 语句", kSQLLong, w.dbSQL));
    // Copied out of w because the rule below is stored in the tree and runs later, when w may be
    // gone: with the default argument it is a temporary.
    auto piped = w.stdinIsPipe;
    sql->setArgs([piped](const Node&, const std::vector<std::string>& args) -> std::optional<std::string> {
        // An argument settles the matter without looking at standard input. Without one, the check
        // must be set and return true: `cat q.sql | pindra-data-cli db sql` passes, while a bare
        // `db sql` on a terminal gets the message. An empty std::function is treated as no pipe,
        // since calling it would throw.
        if (!args.empty() || (piped && piped())) return std::nullopt;
        return std::string(kSQLRuleMessage);
    });
    sql->addLocalFlag("json", FlagType::Bool, "以 JSON 格式输出结果（默认为表格格式）");
    db->addCommand(leaf("init", "初始化数据库", kInitLong, w.dbInit));
    Node* schema = db->addCommand(leaf("schema [table ...]", "查看数据库表结构", kSchemaLong, w.dbSchema));
    schema->addLocalFlag("json", FlagType::Bool, "输出表结构 JSON（默认输出 DDL）");

    mem0->addCommand(leaf("get-credentials", "开通 Mem0 凭证并返回明文配置", kGetCredentialsLong, w.getCredentials));

    Node* setup = memory->addCommand(
        leaf("setup", "初始化 Mem0 记忆插件（凭证获取 + 配置写入 + 存量迁移）", kSetupLong, w.setup));
    memory->addCommand(leaf("auth", "获取 Mem0 凭证并写入 openclaw.json 配置", kAuthLong, w.auth));
    Node* migrate = memory->addCommand(leaf("migrate", "迁移存量记忆数据到 Mem0", kMigrateLong, w.migrate));
    memory->addCommand(leaf("rotate", "轮换 Mem0 API Key（重新申请并更新配置）", kRotateLong, w.rotate));
    migrate->addLocalFlag("force", FlagType::Bool, "强制迁移，忽略 marker 文件");
    // runSetup reads this flag by the same name with flagBool, so the two spellings have to stay
    // equal.
    setup->addLocalFlag("full", FlagType::Bool, "完整模式：额外执行凭证获取和配置写入");
    return root;
}

int execute(int argc, char** argv, const Wiring& wiring) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name; an argc of 0 or 1 gives an empty list.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    auto root = newRootCommand(wiring);
    cli::Output io{log::writeStdout, log::writeStderr};
    try {
        // A returned value is the text of a parser error. Failures of the command itself do not
        // come this way but are thrown through execute.
        if (auto err = root->execute(args, io)) {
            log::line(*err);
            return 1;
        }
    } catch (const config::CommandFailure& f) {
        // Does not return: it prints the error record and ends the process with the failure's own
        // status, without running destructors. Only CommandFailure is caught, so other exceptions
        // leave this function.
        config::exitFor(f);
    }
    return 0;
}

}  // namespace pindra::cmd
