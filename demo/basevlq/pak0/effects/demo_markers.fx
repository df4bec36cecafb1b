// Five green markers in a row, evenly spaced and still, so where they show does not depend on
// when the frame is drawn.

effect effects/demo_markers
{
	spawner "markers"
	{
		constant
		count 5, 5
		sprite
		{
			duration 60, 60
			material "particles/demo_flat"
			start
			{
				position { line 0, -64, 0, 0, 64, 0 linearSpacing }
				size { point 8, 8 }
			}
		}
	}
}
