#!/bin/sh
# Shell completion of the command that zorvo runs, as a user gets it: the completions installed
# by `cmake --install` into a scratch prefix, each shell told to look there the way it looks in
# /usr, with the installed zorvo on PATH (fish completes only commands it finds), and driven in a
# pseudo-terminal by tmux. `zorvo zzqpr<Tab>` must complete a command's name
# (a probe command on PATH), and `zorvo git cherry-p<Tab>` git's own subcommand.
# Usage: completion_test.sh BUILD_DIR; exits 77 (skipped) without tmux.
set -u
build=$1
command -v tmux >/dev/null || { echo "skipped: no tmux"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}"/zorvo-completion-XXXXXX)
socket="$work/tmux"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null || exit 1
mkdir -p "$work/bin" "$work/empty" "$work/config/fish"
printf '#!/bin/sh\n' >"$work/bin/zzqprobe"
chmod +x "$work/bin/zzqprobe"
share="$work/prefix/share"
cat >"$work/bashrc" <<RC
. /usr/share/bash-completion/bash_completion
PS1='$ '
RC
cat >"$work/.zshrc" <<RC
fpath=("$share/zsh/site-functions" \$fpath)
autoload -Uz compinit && compinit -u -d "$work/zcompdump"
PS1='$ '
RC
cat >"$work/config/fish/config.fish" <<'RC'
set -g fish_greeting ''
function fish_prompt; echo '$ '; end
RC

passes=0
failures=0
skips=0
# complete SHELL START TYPED EXPECTED: types TYPED and a tab into SHELL and expects the line to
# read EXPECTED.
complete() {
  name=$1 start=$2 typed=$3 expected=$4
  tmux -S "$socket" new-session -d -s "$name" -x 160 -y 20 -c "$work/empty" \
    "env -i HOME='$work' TERM=xterm PATH='$work/prefix/bin:$work/bin:/usr/bin:/bin' ZDOTDIR='$work' \
     XDG_DATA_DIRS='$share:/usr/share' XDG_CONFIG_HOME='$work/config' $start"
  # Typed once the prompt stands, so that nothing reaches the shell before its completion does.
  for _ in $(seq 100); do
    tmux -S "$socket" capture-pane -p -t "$name" | grep -q '^\$' && break
    sleep 0.1
  done
  tmux -S "$socket" send-keys -t "$name" -l "$typed"
  tmux -S "$socket" send-keys -t "$name" Tab
  line=""
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.5
    line=$(tmux -S "$socket" capture-pane -p -t "$name" | grep -F '$ zorvo' | tail -n 1 | sed 's/ *$//')
    [ "$line" = "\$ $expected" ] && break
  done
  tmux -S "$socket" kill-session -t "$name"
  if [ "$line" = "\$ $expected" ]; then
    echo "ok: $name: '$typed<Tab>' gives '$expected'"
    passes=$((passes + 1))
  else
    printf 'FAILED: %s: %s<Tab>\n  expected: $ %s\n  found:    %s\n' "$name" "$typed" "$expected" "$line"
    failures=$((failures + 1))
  fi
}
for shell in bash zsh fish; do
  if ! command -v $shell >/dev/null; then
    echo "skipped: $shell is not installed"
    skips=$((skips + 1))
    continue
  fi
  case $shell in
    bash) start="bash --rcfile '$work/bashrc' -i" ;;
    zsh) start="zsh -i" ;;
    fish) start="fish -i" ;;
  esac
  complete "$shell-command" "$start" "zorvo zzqpr" "zorvo zzqprobe"
  if command -v git >/dev/null; then
    complete "$shell-git" "$start" "zorvo git cherry-p" "zorvo git cherry-pick"
  else
    echo "skipped: $shell-git: git is not installed"
    skips=$((skips + 1))
  fi
done
echo "$passes passed, $failures failed, $skips skipped"
[ "$failures" -eq 0 ]
