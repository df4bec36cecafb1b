// A bolt of blue lightning standing up from the floor: one constant particle, reshaped ten times a
// second, with two forks.

effect effects/demo_bolt
{
	spawner "bolt"
	{
		constant
		count 1, 1
		electricity
		{
			duration 1, 1
			material "particles/demo_bolt"
			jitterSize 3, 7, 7
			jitterRate 0.1
			fork 2
			start
			{
				length { point 0, 0, 96 }
			}
		}
	}
}
