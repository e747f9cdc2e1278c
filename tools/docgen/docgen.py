#!/usr/bin/env python3
"""Manual pages and bash completion scripts of the two programs, made at build
time from what the built programs print for --help, so that neither can say
something --help does not.

  docgen.py cli-man BINARY VERSION DATE OUT
  docgen.py cli-completion BINARY OUT
  docgen.py service-man BINARY VERSION DATE SUMMARY OUT
  docgen.py service-completion BINARY OUT

The data tool's help has a fixed layout (description, "Usage:", "Available
Commands:", "Flags:", "Global Flags:"); its command tree is walked through
`<command path> --help`. The service's help is a usage text: "usage:" lines,
then one line per flag ("  --name [METAVAR]  text") with deeper-indented
continuation lines.
"""
import re
import subprocess
import sys

CLI = "pindra-data-cli"
SERVICE = "pindra-dev-service"


def run_help(binary, words):
    done = subprocess.run([binary, *words, "--help"], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          check=False)
    if done.returncode != 0 or not done.stdout:
        sys.exit(f"docgen: {' '.join([binary, *words, '--help'])} failed ({done.returncode}): {done.stderr}")
    return done.stdout


# ---- the data tool's command tree -------------------------------------------

FLAG_LINE = re.compile(r"^  (?:-(?P<short>\w), |    )--(?P<name>[\w-]+)(?: (?P<type>\w+))?   +(?P<text>.*)$")


class Command:
    def __init__(self, path, help_text):
        self.path = path  # command words below the root
        self.description = ""
        self.usage = []  # usage lines, without their indent
        self.children = []  # (name, short text)
        self.flags = []  # dicts: short, name, type, text
        self.global_flags = []
        section = "description"
        description = []
        for line in help_text.rstrip("\n").split("\n"):
            header = {"Usage:": "usage", "Available Commands:": "commands", "Flags:": "flags",
                      "Global Flags:": "global"}.get(line)
            if header:
                section = header
            elif line.startswith("Use \"") and section != "description":
                section = "footer"
            elif section == "description":
                description.append(line)
            elif not line:
                continue
            elif section == "usage":
                self.usage.append(line.strip())
            elif section == "commands":
                name, _, short = line.strip().partition(" ")
                self.children.append((name, short.strip()))
            elif section in ("flags", "global"):
                m = FLAG_LINE.match(line)
                if not m:
                    sys.exit(f"docgen: unexpected flag line in the help of {self.name()}: {line!r}")
                (self.flags if section == "flags" else self.global_flags).append(m.groupdict())
        self.description = "\n".join(description).strip("\n")

    def name(self):
        return " ".join([CLI, *self.path])

    def all_flags(self):
        return self.flags + self.global_flags


def walk(binary, path=()):
    """Every command of the tree, each followed by its children in name order."""
    cmd = Command(list(path), run_help(binary, list(path)))
    out = [cmd]
    for name, _ in cmd.children:
        out += walk(binary, (*path, name))
    return out


# ---- roff -------------------------------------------------------------------


def roff(text):
    """Text escaped for roff: backslashes, minus signs, and lines starting with a control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + line if line.startswith((".", "'")) else line for line in text.split("\n"))


def verbatim(text):
    # Help texts are laid out by line (numbered steps, examples): kept as they are.
    return ".nf\n" + roff(text) + "\n.fi"


def synopsis(usage):
    return [f".B {roff(u)}\n.br" for u in usage]


def flag_items(flags):
    """Flags as dicts of name (without dashes), short (one letter or None),
    type (the value's name, None for a switch) and text."""
    lines = []
    for f in flags:
        left = f"\\fB\\-\\-{roff(f['name'])}\\fR"
        if f.get("short"):
            left = f"\\fB\\-{f['short']}\\fR, " + left
        if f.get("type"):
            left += f" \\fI{roff(f['type'])}\\fR"
        lines += [".TP", left, roff(f["text"])]
    return lines


def page_head(name, version, date, summary):
    return [
        f'.\\" Made from the output of {name} --help; do not edit.',
        f'.TH {name.upper()} 1 "{date}" "{name} {version}" "User Commands"',
        # Chinese texts cannot be adjusted or hyphenated the way English is.
        ".ad l",
        ".nh",
        ".SH NAME",
        f"{name} \\- {roff(summary)}",
    ]


def cli_man(binary, version, date):
    tree = walk(binary)
    root = tree[0]
    lines = page_head(CLI, version, date, root.description)
    lines += [".SH SYNOPSIS"] + synopsis(root.usage)
    lines += [".SH DESCRIPTION", verbatim(root.description)]
    lines += [".SH OPTIONS"] + flag_items(root.flags)
    lines += [".SH COMMANDS"]
    for cmd in tree[1:]:
        lines += [f'.SS "{roff(cmd.name())}"']
        lines += synopsis(cmd.usage)
        lines += [".PP", verbatim(cmd.description)]
        if cmd.children:
            lines += [".PP", "Commands:", ".PD 0"]
            for n, s in cmd.children:
                lines += [".TP 17", f"\\fB{roff(n)}\\fR", roff(s)]
            lines += [".PD"]
        if cmd.flags:
            lines += [".PP", "Flags:"] + flag_items(cmd.flags)
    lines += [".SH \"SEE ALSO\"", f"\\fB{SERVICE}\\fR(1)"]
    return "\n".join(lines) + "\n"


def bash_words(words):
    return " ".join(sorted(words))


def flag_words(flags):
    return ["--" + f["name"] for f in flags] + ["-" + f["short"] for f in flags if f.get("short")]


def cli_completion(binary):
    tree = walk(binary)
    children, flags, values = {}, {}, set()
    for cmd in tree:
        key = cmd.name()
        children[key] = [n for n, _ in cmd.children]
        flags[key] = flag_words(cmd.all_flags())
        values |= {"--" + f["name"] for f in cmd.all_flags() if f.get("type")}
    # `help` is followed by the path of a command: the same words as from the root.
    help_flags = flags[CLI + " help"]
    for cmd in tree:
        if cmd.path[:1] == ["help"]:
            continue
        key = " ".join([CLI, "help", *cmd.path])
        children[key] = [n for n, _ in cmd.children if n != "help"]
        flags[key] = help_flags

    def table(name, entries):
        rows = "\n".join(f'        ["{k}"]="{bash_words(v)}"' for k, v in sorted(entries.items()))
        return f"    local -A {name}=(\n{rows}\n    )"

    return CLI_COMPLETION.format(
        children=table("children", children), flags=table("flags", flags), values=bash_words(values))


CLI_COMPLETION = '''# bash completion for pindra-data-cli
# Made from the output of pindra-data-cli --help; do not edit.

_pindra_data_cli()
{{
    # Command words under each command, and the flags each command accepts.
{children}
{flags}
    # Flags that take the next word as their value.
    local values=" {values} "
    local cur=${{COMP_WORDS[COMP_CWORD]}} path=pindra-data-cli descending=1 i word
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${{COMP_WORDS[i]}}
        if [[ $word == -- ]]; then
            return 0  # only positional words follow
        elif [[ $values == *" $word "* ]]; then
            # the value, also when joined by "=" (a word of its own here)
            ((i++))
            [[ ${{COMP_WORDS[i]}} == = ]] && ((i++))
            ((i < COMP_CWORD)) || return 0  # the word being completed is that value
        elif [[ $word == = ]]; then
            ((i++))  # "--flag=value" of a boolean flag
            ((i < COMP_CWORD)) || return 0
        elif [[ $word == -* ]]; then
            :
        elif ((descending)) && [[ " ${{children[$path]}} " == *" $word "* ]]; then
            path="$path $word"
        else
            descending=0  # the first word that names no command ends the descent
        fi
    done
    if [[ $cur == = ]]; then
        return 0  # a flag's value follows
    elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${{flags[$path]}}" -- "$cur")
    elif ((descending)); then
        mapfile -t COMPREPLY < <(compgen -W "${{children[$path]}}" -- "$cur")
    fi
    return 0
}} &&
    complete -F _pindra_data_cli pindra-data-cli
'''


# ---- the service's usage text -----------------------------------------------

SERVICE_FLAG = re.compile(r"^  --(?P<name>[a-z0-9-]+)(?: (?P<type>[A-Z][A-Za-z]*))?(?:  +(?P<text>.*))?$")


# The service and its env command take --help without listing it.
SERVICE_HELP = {"name": "help", "short": None, "type": None, "text": "print this usage text and exit"}


def service_flags(usage):
    flags = []
    for line in usage.split("\n"):
        m = SERVICE_FLAG.match(line)
        if m:
            flags.append({"name": m["name"], "type": m["type"], "text": m["text"] or ""})
        elif flags and line.startswith("    ") and line.strip():
            flags[-1]["text"] += " " + line.strip()
    if not flags:
        sys.exit(f"docgen: no flag lines (\"  --name ...\") in the usage text of {SERVICE}:\n{usage}")
    return flags


def usage_lines(usage):
    """The "usage:" line and the synopsis lines below it."""
    lines = []
    for line in usage.split("\n"):
        if line.startswith("usage: "):
            lines.append(line[len("usage: "):].strip())
        elif lines and line.startswith("       "):
            lines.append(line.strip())
        else:
            break
    return lines


def bracketed_flags(line):
    """Flags of a synopsis line like "env [--data-dir D] [--app ID]"."""
    flags = [{"name": n, "type": v or None, "text": ""} for n, v in re.findall(r"\[--([a-z0-9-]+)(?: ([A-Z]+))?\]", line)]
    if not flags:
        sys.exit(f"docgen: no \"[--name VALUE]\" flags in the synopsis {line!r}")
    return flags


def service_man(binary, version, date, summary):
    usage = run_help(binary, [])
    env_usage = run_help(binary, ["env"])
    env_text = [line for line in env_usage.rstrip("\n").split("\n") if not line.startswith("usage: ")]
    lines = page_head(SERVICE, version, date, summary)
    lines += [".SH SYNOPSIS"] + synopsis(usage_lines(usage))
    lines += [".SH OPTIONS"] + flag_items(service_flags(usage) + [SERVICE_HELP])
    lines += [".SH \"THE ENV COMMAND\"", f".B {roff(usage_lines(env_usage)[0])}", ".PP", verbatim("\n".join(env_text))]
    lines += [".SH \"SEE ALSO\"", f"\\fB{CLI}\\fR(1)"]
    return "\n".join(lines) + "\n"


def service_completion(binary):
    flags = service_flags(run_help(binary, [])) + [SERVICE_HELP]
    env_flags = bracketed_flags(usage_lines(run_help(binary, ["env"]))[0]) + [SERVICE_HELP]

    def cases(flag_list):
        # Values that name a directory or a file complete as such; others are free text.
        kinds = {"D": "-d", "DIR": "-d", "F": "-f"}
        by_kind = {}
        for f in flag_list:
            if f["type"]:
                by_kind.setdefault(kinds.get(f["type"], ""), []).append("--" + f["name"])
        out = []
        for kind, names in sorted(by_kind.items()):
            action = f'mapfile -t COMPREPLY < <(compgen {kind} -- "$cur")' if kind else ":"
            out.append(f"        {'|'.join(sorted(names))})\n            {action}\n            return 0 ;;")
        return "\n".join(out)

    return SERVICE_COMPLETION.format(
        flags=bash_words(flag_words(flags)), env_flags=bash_words(flag_words(env_flags)),
        value_cases=cases(flags), env_value_cases=cases(env_flags))


SERVICE_COMPLETION = '''# bash completion for pindra-dev-service
# Made from the output of pindra-dev-service --help; do not edit.

_pindra_dev_service()
{{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
    COMPREPLY=()
    if [[ $prev == = && COMP_CWORD -gt 1 ]]; then
        prev=${{COMP_WORDS[COMP_CWORD-2]}}  # --flag=value
    fi
    if [[ ${{COMP_WORDS[1]}} == env && COMP_CWORD -gt 1 ]]; then
        case $prev in
{env_value_cases}
        esac
        mapfile -t COMPREPLY < <(compgen -W "{env_flags}" -- "$cur")
        return 0
    fi
    case $prev in
{value_cases}
    esac
    if ((COMP_CWORD == 1)) && [[ $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "env" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "{flags}" -- "$cur")
    fi
    return 0
}} &&
    complete -F _pindra_dev_service pindra-dev-service
'''


def main(argv):
    modes = {
        "cli-man": (lambda a: cli_man(a[0], a[1], a[2]), 4),
        "cli-completion": (lambda a: cli_completion(a[0]), 2),
        "service-man": (lambda a: service_man(a[0], a[1], a[2], a[3]), 5),
        "service-completion": (lambda a: service_completion(a[0]), 2),
    }
    if len(argv) < 2 or argv[1] not in modes or len(argv) - 2 != modes[argv[1]][1]:
        sys.exit(__doc__)
    make, _ = modes[argv[1]]
    text = make(argv[2:-1])
    with open(argv[-1], "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main(sys.argv)
