# bash completion for zorvo: its arguments are a command line, completed as a command is after
# nice or nohup.
complete -F _command zorvo
