; Idle entered by the instruction before the halt: the run stops at the
; halt, at the time the instruction ended.
	.area CODE (ABS)
	.org 0
	mov r0,#3
loop:
	djnz r0,loop
	orl pcon,#0x01
	ljmp .
