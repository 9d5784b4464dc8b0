" Vim syntax file for the console language: keywords, built-in routines, numbers, strings,
" comments, and the rows of image and data declarations.
if exists("b:current_syntax")
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

" Names may end in $ (string names): make $ part of a keyword so that str$ is one word.
setlocal iskeyword=@,48-57,_,$

syn keyword consoleKeyword break continue else for func if proc return var while
syn keyword consoleStatement proc func nextgroup=consoleRoutineName skipwhite
syn match consoleRoutineName "\<[A-Za-z][A-Za-z0-9_]*\$\?" contained

" Built-in routines (their names are ordinary identifiers, not reserved words).
syn keyword consoleBuiltin len asc val pos weekday nb_days_since_1901 random abs screen font define_font scroll blit fill at nl ink paper print sync async sleep mouse define_color sprite_on sprite_pos sprite_image sprite_color sprite_zoom sprite_collision volume wave adsr freq duration play note midi song pulse hard_sync ring_mod filter peek poke bot_message_arrived bot_message bot_event justify sin cos atan2 sqrt key key_hit plot point line rect box circle disc draw_image store stored 
syn match consoleBuiltin "\<\(dup\|chr\|str\|left\|right\|mid\|now\|add_date\|inkey\)\$"

syn match consoleNumber "\<0[xX][0-9A-Fa-f]\+\>"
syn match consoleNumber "\<\d\+\>"
syn match consoleError "\<0\d\+\>"
syn region consoleString start=+"+ end=+"+ end=+$+ oneline contains=NONE
syn match consoleComment "//.*$" contains=consoleTodo,@Spell
syn keyword consoleTodo TODO FIXME XXX contained

" image NAME (W * H [, N colors]) { rows }   data NAME { bytes }
syn case ignore
syn keyword consoleDeclaration image data nextgroup=consoleBlockName skipwhite
syn keyword consoleColors colors contained
syn case match
syn match consoleBlockName "\<[A-Za-z][A-Za-z0-9_]*\>" contained nextgroup=consoleBlockShape,consoleBlock skipwhite skipnl
syn region consoleBlockShape start="(" end=")" contained contains=consoleNumber,consoleColors nextgroup=consoleBlock skipwhite skipnl
syn region consoleBlock matchgroup=consoleDelimiter start="{" end="}" contained contains=consoleBlockRow,consoleNumber,consoleComment fold
syn region consoleBlockRow start=+"+ end=+"+ oneline contained

hi def link consoleKeyword Keyword
hi def link consoleStatement Keyword
hi def link consoleRoutineName Function
hi def link consoleBuiltin Function
hi def link consoleNumber Number
hi def link consoleError Error
hi def link consoleString String
hi def link consoleComment Comment
hi def link consoleTodo Todo
hi def link consoleDeclaration Structure
hi def link consoleColors Type
hi def link consoleBlockName Identifier
hi def link consoleBlockRow Special
hi def link consoleDelimiter Delimiter

let b:current_syntax = "console"
let &cpo = s:cpo_save
unlet s:cpo_save
