; Operand sweeps, compared by their results rather than step by step: ADD,
; ADDC, SUBB and CJNE over 16 edge values for each operand and 4 flag states
; in, DA A over all 256 values with each AC/CY state, MUL and DIV over the
; edge values (division by zero included). Every result (A, and B and PSW)
; is folded into a rotating 16-bit sum per operation, kept at 0x40-0x4D.
; PSW is folded without P: the reference simulator recomputes P only when A
; changes, while the chip keeps it equal to the parity of A at all times
; (checked step by step instead).
	.area CODE (ABS)
	.org 0
	ljmp start
	.org 0x30
start:
	mov sp,#0x70
	mov r5,#0             ; operation: 0 add, 1 addc, 2 subb, 3 cjne, 4 mul, 5 div
op_loop:
	mov 0x30,#0
	mov 0x31,#0
	mov r0,#0             ; index of x
x_loop:
	mov r1,#0             ; index of y
y_loop:
	mov dptr,#values
	mov a,r1
	movc a,@a+dptr
	mov r2,a              ; y
	mov 0x33,a
	mov a,r0
	movc a,@a+dptr
	mov r3,a              ; x
	mov r4,#0             ; index of the flags in
f_loop:
	mov dptr,#flags
	mov a,r4
	movc a,@a+dptr
	mov 0x34,a
	mov a,r5
	mov dptr,#op_table
	rl a
	jmp @a+dptr
op_table:
	sjmp do_add
	sjmp do_addc
	sjmp do_subb
	sjmp do_cjne
	sjmp do_mul
	sjmp do_div
do_add:
	mov a,r3
	mov psw,0x34
	add a,r2
	sjmp record
do_addc:
	mov a,r3
	mov psw,0x34
	addc a,r2
	sjmp record
do_subb:
	mov a,r3
	mov psw,0x34
	subb a,r2
	sjmp record
do_cjne:
	mov a,r3
	mov psw,0x34
	cjne a,0x33,record
	sjmp record
do_mul:
	mov a,r3
	mov b,r2
	mov psw,0x34
	mul ab
	sjmp record_b
do_div:
	mov a,r3
	mov b,r2
	mov psw,0x34
	div ab
record_b:
	mov r6,psw
	acall fold
	mov a,b
	acall fold
	mov a,r6
	anl a,#0xfe           ; P: see below
	acall fold
	sjmp next
record:
	mov r6,psw
	acall fold
	mov a,r6
	anl a,#0xfe
	acall fold
next:
	inc r4
	cjne r4,#4,f_loop
	inc r1
	cjne r1,#16,y_loop
	inc r0
	cjne r0,#16,x_loop
	mov a,r5              ; keep this operation's sum
	rl a
	add a,#0x40
	mov r0,a
	mov @r0,0x30
	inc r0
	mov @r0,0x31
	inc r5
	cjne r5,#6,.+5        ; op_loop is beyond a relative jump
	sjmp da_start
	ljmp op_loop
da_start:
; DA A over every value and every AC/CY state
	mov 0x30,#0
	mov 0x31,#0
	mov r3,#0
da_x:
	mov r4,#0
da_f:
	mov a,r4
	rr a
	rr a                  ; r4 = 0..3 as CY (bit 7) and AC (bit 6)
	mov 0x34,a
	mov a,r3
	mov psw,0x34
	da a
	mov r6,psw
	acall fold
	mov a,r6
	anl a,#0xfe
	acall fold
	inc r4
	cjne r4,#4,da_f
	inc r3
	cjne r3,#0,da_x
	mov 0x4c,0x30
	mov 0x4d,0x31
done:
	sjmp done

; sum = rotate_left(sum) + A, for the 16-bit sum at 0x30 (low), 0x31 (high)
fold:
	mov r7,a
	mov a,0x31
	rlc a
	mov a,0x30
	rlc a
	mov 0x30,a
	mov a,0x31
	rlc a
	mov 0x31,a
	mov a,r7
	add a,0x30
	mov 0x30,a
	clr a
	addc a,0x31
	mov 0x31,a
	ret

values:
	.db 0x00, 0x01, 0x0f, 0x10, 0x7f, 0x80, 0x81, 0xf0
	.db 0xff, 0x99, 0x09, 0x50, 0x0a, 0xa0, 0x5a, 0x3c
flags:
	.db 0x00, 0xc4, 0x80, 0x44
