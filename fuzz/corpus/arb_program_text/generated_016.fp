!!ARBfp1.0 
	MUL_SAT  r0,	r0,
program.local[2].x	;	
	END
 
#texture[0]
