# fish completion for zorvo: its arguments are a command line, completed as a command.
complete -c zorvo -x -a '(__fish_complete_subcommand)'
